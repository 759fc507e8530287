#include "gui/encoder/EncoderWindow.h"

#include "gui/main/MainWindow.h"

namespace tonvane {

EncoderWindow::EncoderWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), mMainWindow(static_cast<MainWindow*>(parent)) {
    setWindowTitle("Watermark Encoder");
}

EncoderWindow::~EncoderWindow() = default;

int EncoderWindow::GetPayloadSize() const {
    return static_cast<int>(mMainWindow->GetEncoderPayloadSize());
}
int EncoderWindow::GetCodeBase() const { return mMainWindow->GetCodeNumberBase(); }
unsigned int EncoderWindow::GetKey() const { return mMainWindow->GetSignatureKey(); }

void EncoderWindow::CleanAllInputs(EncoderType) {
    mScheduleKinds.clear();
    mInputFiles.clear();
    mOutputFiles.clear();
    mInputDeviceName.clear();
    mOutputDeviceName.clear();
    mCodeLists.clear();
}

void EncoderWindow::Validate() {}

}  // namespace tonvane
