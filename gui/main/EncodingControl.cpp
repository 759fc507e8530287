#include "gui/main/MainWindow.h"

namespace tonvane {

void MainWindow::StartEncoding(bool) {}
void MainWindow::ShowEncodingRunning() {}
void MainWindow::OpenFileEncoder() {}
void MainWindow::OpenRealTimeEncoder() {}

}  // namespace tonvane
