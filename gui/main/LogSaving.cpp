#include "gui/main/MainWindow.h"

namespace tonvane {

void MainWindow::SaveDetectedCache() {}
void MainWindow::SaveProcessingCache() {}
void MainWindow::SaveEncodingCache() {}
void MainWindow::SaveCache(const std::vector<std::string>&, QListWidget*, const QString&) {}

}  // namespace tonvane
