#include "gui/main/MainWindow.h"

#include "gui/main/InputDevices.h"
#include "gui/main/LiveWindows.h"
#include "service/controller/ProcessingController.h"

namespace tonvane {

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    setupUi(this);
    // Without a thread to spare, each is made when ConfigureWindow asks for it.
    mInputDevicesListing =
        std::async(std::launch::async | std::launch::deferred, &InputDeviceNames);
    mPlayFramesDecoding =
        std::async(std::launch::async | std::launch::deferred, &DecodePlayFrames);
}

MainWindow::~MainWindow() {
    // No other thread may post to the window from here on.
    UnregisterLiveWindow(this);
    mStopAnimation.exchange(true);
    mRunning.exchange(false);
    if (mAnimationThread.joinable()) mAnimationThread.join();
    ProcessingController::Instance().StopProcessing();
    ProcessingController::Instance().RemoveStateListener(&MainWindow::OnProcessingStatus);
}

}  // namespace tonvane
