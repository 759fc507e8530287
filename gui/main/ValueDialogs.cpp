#include "gui/main/MainWindow.h"

namespace tonvane {

void MainWindow::AddIntegerSetting(QAction*, QMenu*, unsigned int, const QString&,
                                   const QString&, const std::function<QString()>&,
                                   const std::function<bool(unsigned int)>&) {}
void MainWindow::AddDoubleSetting(QAction*, QMenu*, double, const QString&, const QString&,
                                  const std::function<QString()>&,
                                  const std::function<bool(double)>&) {}

}  // namespace tonvane
