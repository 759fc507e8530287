#include "gui/main/MainWindow.h"

#include "gui/main/LiveWindows.h"

namespace tonvane {

void MainWindow::ConfigureWindow(const CloudSettings& cloud, const UserInterface& ui) {
    mCloudSettings = cloud;
    mUserInterface = ui;
    RegisterLiveWindow(this);
    mConfigured = true;
}

void MainWindow::SetStatisticsVisible(bool) {}
void MainWindow::AddChoiceGroup(QActionGroup*&, QMenu*) {}
void MainWindow::OnResetStatistics() {}
void MainWindow::OpenAbout() {}

}  // namespace tonvane
