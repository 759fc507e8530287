#include "gui/main/MainWindow.h"

namespace tonvane {

unsigned int MainWindow::GetDecoderPayloadSize() const { return 8; }
unsigned int MainWindow::GetEncoderPayloadSize() const { return 8; }
int MainWindow::GetCodeNumberBase() const { return 10; }
unsigned int MainWindow::GetSignatureKey() const { return mCloudSettings.key; }
std::wstring MainWindow::GetSelectedMicrophone() const { return {}; }
int MainWindow::GetSelectedScheme() const { return 0; }
QAction* MainWindow::FindActionByValue(const QList<QAction*>&, unsigned int) { return nullptr; }
void MainWindow::UpdateDetailsLine() {}

}  // namespace tonvane
