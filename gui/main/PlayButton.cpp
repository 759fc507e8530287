#include "gui/main/MainWindow.h"

namespace tonvane {

void MainWindow::InitPlayDebounce() {}
void MainWindow::OnPlayClicked() {}
void MainWindow::ApplyPlayButtonStyle() {}
void MainWindow::StartPlayAnimation() {}
void MainWindow::StepPlayAnimation() {}
void MainWindow::AnimatePlayButton() {}

}  // namespace tonvane
