/*
 * Constructs one encoder tab and builds its form onto it.
 */
#include "gui/encoder/InputOutputWidget.h"

namespace tonvane {

InputOutputWidget::InputOutputWidget(QWidget* parent) : QWidget(parent) { setupUi(this); }

}  // namespace tonvane
