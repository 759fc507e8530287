#pragma once
// One tab of the encoder window: the input and output of one encoding (a WAV file pair,
// or in the real-time layout an input device and an output device or file) and one page
// per insertion mode. Every form object is a public member.

#include "ui_InputOutputWidget.h"

#include <QWidget>

namespace tonvane {

class InputOutputWidget : public QWidget, public Ui::InputOutputWidget {
    Q_OBJECT
public:
    explicit InputOutputWidget(QWidget* parent = nullptr);
};

}  // namespace tonvane
