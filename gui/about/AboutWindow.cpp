#include "gui/about/AboutWindow.h"

namespace tonvane {

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}
AboutWindow::~AboutWindow() = default;
void AboutWindow::ShowAbout() { show(); }

}  // namespace tonvane
