#include "gui/main/MainWindow.h"

namespace tonvane {

DecodingInfo MainWindow::GetDecodingInfo(std::wstring, bool) { return {}; }
void MainWindow::StartProcessingStream() {}
void MainWindow::StartProcessingFile() {}
bool MainWindow::StopProcessingFile() { return true; }
std::wstring MainWindow::GetSelectedSourceOrWarn() { return {}; }
void MainWindow::BeginProcessingUi() {}
void MainWindow::ResetProcessingUi() {}
void MainWindow::OnProcessingStatus(void*, int) {}
void MainWindow::OnProcessingFinished() {}

}  // namespace tonvane
