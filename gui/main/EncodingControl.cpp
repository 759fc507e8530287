// Encoding runs: the encoder window validates its tabs and emits Validated; the main
// window then ends any active run (with the user's consent), builds the request from the
// encoder window's job lists and its own menus, and hands it to the controller. The run
// ends like every run, through the controller's Finished notification.

#include "gui/main/MainWindow.h"

#include "gui/encoder/EncoderWindow.h"
#include "gui/main/RequestChecks.h"
#include "service/controller/ProcessingController.h"

#include <QAction>
#include <QMenu>

namespace tonvane {

namespace {

unsigned int UnsignedData(const QAction* action) { return action->data().toUInt(); }
double DoubleData(const QAction* action) { return action->data().toDouble(); }

// Reads the encoder window's job lists and the window's menus; changes nothing.
EncodingInfo BuildEncodingRequest(MainWindow& window, const EncoderWindow& encoder,
                                  bool isFile) {
    EncodingInfo request;
    request.scheduleKinds = encoder.GetScheduleKinds();
    if (isFile) {
        request.inputs = encoder.GetInputFiles();
        request.outputs = encoder.GetOutputFiles();
    } else {
        // One input device into one output: a device, or the WAV file saved to disk.
        request.inputs = {encoder.GetInputDevice()};
        const std::wstring& device = encoder.GetOutputDevice();
        const std::vector<std::wstring>& files = encoder.GetOutputFiles();
        request.outputIsDevice = !device.empty();
        request.outputs = {!device.empty() ? device
                                           : (files.empty() ? std::wstring() : files.front())};
    }
    request.codeLists = encoder.GetCodeLists();
    request.key = encoder.GetKey();
    request.codeBase = encoder.GetCodeBase();
    request.payload = encoder.GetPayloadSize();
    request.encodingFrequency = UnsignedData(window.mSetEncodingFrequency);
    request.encodingDuration = UnsignedData(window.mSetEncodingDuration);
    request.encodingStart = UnsignedData(window.mSetEncodingStart);
    request.frameSize = UnsignedData(window.mMenuEncoderFrameSize);
    request.sampleRate = UnsignedData(window.mMenuEncoderSampleRate);
    request.bandwidthStart = UnsignedData(window.mMenuBandwidthStart);
    request.bandwidthEnd = UnsignedData(window.mMenuBandwidthEnd);
    request.crc = window.GetCrcLength();
    request.antiReverberationFilter = window.mMenuAntiReverberationFilter->isChecked();
    request.transientFilter = window.mMenuTransientFilter->isChecked();
    request.saveOriginalSampleRate = window.mMenuEncoderSaveSampleRate->isChecked();
    request.realTime = !isFile;
    request.minimal = window.mUseMinimal->isChecked();
    request.transientFilterLimit = DoubleData(window.mMenuTransientFilter);
    request.watermarkAlpha = DoubleData(window.mMenuWatermarkAlpha);
    request.context = &window;
    request.scheme = window.GetSelectedScheme();
    request.askUserCallback = &MainWindow::OnEncodingQuestion;
    request.reportCallback = &MainWindow::OnEncodingReport;
    request.progressCallback = &MainWindow::OnEncodingProgress;
    return request;
}

}  // namespace

void MainWindow::StartEncoding(bool is_file) {
    if (!mEncoderWindow) return;
    // Every read happens here, on the GUI thread, before anything changes: a refused
    // start leaves the current run and the encoder window with its inputs as they are.
    const EncodingInfo request = BuildEncodingRequest(*this, *mEncoderWindow, is_file);
    // The menus may hold values from the settings document that nobody has checked.
    if (RefusedSettings(mEncoderWindow, request)) return;

    if (!StopProcessingFile()) return;
    mEncoderWindow->close();
    tabWidget->setCurrentIndex(1);
    // The previous run has been stopped and joined, so no job thread reads these now.
    mLastEncodingInfo = request;
    mEncodingCache.clear();
    // Marked running before the job exists: a job that ends at once (an input that does
    // not open) finds the window running and its Finished returns it to idle. Marking it
    // later could leave the window running with nothing running.
    ShowEncodingRunning();
    // A real-time run has no end to measure progress against: the bar shows it busy.
    if (request.realTime) mEncodingProgressBar->setRange(0, 0);
    ++mJobsStarted;
    ProcessingController::Instance().StartEncoding(request);
}

void MainWindow::ShowEncodingRunning() {
    BeginProcessingUi();
    mStopFileEncoding->setEnabled(true);
    mPlay->setEnabled(false);
}

void MainWindow::OpenFileEncoder() {
    if (!mEncoderWindow) return;
    mEncoderWindow->CleanAllInputs(FileEncoder);
    mEncoderWindow->show();
}

void MainWindow::OpenRealTimeEncoder() {
    if (!mEncoderWindow) return;
    mEncoderWindow->CleanAllInputs(RealTimeEncoder);
    mEncoderWindow->show();
}

}  // namespace tonvane
