#include "gui/main/MainWindow.h"

namespace tonvane {

void MainWindow::ApplyOnlineSettings() {}

}  // namespace tonvane
