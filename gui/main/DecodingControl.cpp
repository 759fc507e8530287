// Starting and stopping decoding runs: live from the checked input device (the play
// button) or from one WAV file (the "WAV File" source entry), and keeping the buttons,
// labels and run flags in step with the controller, whose end-of-job notifications reset
// the window.

#include "gui/main/MainWindow.h"

#include "gui/main/LiveWindows.h"
#include "gui/main/RequestChecks.h"
#include "service/controller/ProcessingController.h"

#include <QAction>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

namespace tonvane {

namespace {

const char kStartText[] = "Click to Start";
const char kStopText[] = "Click to Stop";

// Whether a source entry was checked before the trigger that called us: triggering a
// checkable entry has toggled it already, and an entry of an exclusive group stays checked.
bool CheckedBeforeTrigger(const QAction* source) {
    return source->isCheckable() && !source->actionGroup() ? !source->isChecked()
                                                           : source->isChecked();
}

}  // namespace

DecodingInfo MainWindow::GetDecodingInfo(std::wstring stream_id, bool is_mic) {
    DecodingInfo request;
    request.streamId = std::move(stream_id);
    request.isFile = !is_mic;
    request.pvalue = mUsePValue->data().toDouble();
    request.key = GetSignatureKey();
    request.codeBase = GetCodeNumberBase();
    request.minimal = mUseMinimal->isChecked() ? 1 : 0;
    request.payload = GetDecoderPayloadSize();
    request.timingCodeRangeStart = mCloudSettings.timingCodeRangeStart;
    request.timingCodeRangeStop = mCloudSettings.timingCodeRangeStop;
    request.decoderFactor = mMenuDecoderFactor->data().toUInt();
    request.frameSize = mMenuDecoderFrameSize->data().toUInt();
    request.sampleRate = mMenuDecoderSampleRate->data().toUInt();
    request.bandwidthStart = mMenuBandwidthStart->data().toUInt();
    request.bandwidthEnd = mMenuBandwidthEnd->data().toUInt();
    request.syncSecs = is_mic ? mCloudSettings.syncSecs : 0;
    request.interval = is_mic ? mCloudSettings.interval : 0;
    request.decayTimer = mMenuDecayTimer->data().toUInt();
    request.crc = GetCrcLength();
    request.codeIdRange = mCloudSettings.codeIdRange;
    request.codeIdEERange = mCloudSettings.codeIdEERange;
    request.codeIdQuickStartEERange = mCloudSettings.codeIdQuickStartEERange;
    request.context = this;
    request.scheme = GetSelectedScheme();
    request.detectedCallback = &MainWindow::OnDecodingReport;
    // The raw detections only when their list is shown at all (whichever tab is current).
    request.processingCallback = mListWidgetRight->isHidden() ? nullptr : &MainWindow::OnProcessingReport;
    request.progressCallback = is_mic ? nullptr : &MainWindow::OnDecodingProgress;
    return request;
}

std::wstring MainWindow::GetSelectedSourceOrWarn() {
    std::wstring name = GetSelectedMicrophone();
    if (name.empty()) {
        QMessageBox::warning(this, QString::fromStdString(mUserInterface.appTitle) + " Warning",
                             "There are no any audio input devices on this PC", QMessageBox::Ok);
    }
    return name;
}

void MainWindow::BeginProcessingUi() {
    for (QPushButton* button : {mClearLeftCacheButton, mClearRightCacheButton, mClearEncodingButton,
                                mLeftSaveButton, mRightSaveButton, mEncodingSaveButton})
        button->setEnabled(false);
    mRunning = true;
    mDecodingProgressBar->setValue(0);
    mEncodingProgressBar->setValue(0);
}

void MainWindow::ResetProcessingUi() {
    for (QPushButton* button : {mClearLeftCacheButton, mClearRightCacheButton, mClearEncodingButton,
                                mLeftSaveButton, mRightSaveButton, mEncodingSaveButton})
        button->setEnabled(true);
    mPlay->setEnabled(true);
    mStopFileDecoding->setEnabled(false);
    mStopFileEncoding->setEnabled(false);
    mEncodingProgressBar->setRange(0, 100);
    mRunning = false;
    mDetected = false;
    // An idle window always offers to start, also after a live run that ended by itself.
    mPlayLabel->setText(kStartText);
}

// Starts a decode with request as the window's run. Whatever job still runs is stopped
// first, so that the stopped job's callbacks, which read the last request and append to
// the caches, are over before either changes.
void MainWindow::StartDecodingJob(const DecodingInfo& request, bool keepCaches) {
    ProcessingController& controller = ProcessingController::Instance();
    controller.StopProcessing();
    mLastDecodingInfo = request;
    if (!keepCaches) {
        mDetectedCache.clear();
        mProcessingCache.clear();
    }
    ++mJobsStarted;
    controller.StartProcessing(request);
}

void MainWindow::StartProcessingStream() { ToggleLiveDecoding(false); }

void MainWindow::ToggleLiveDecoding(bool keepCaches) {
    const bool start = !mRunning.load();
    mRunning = start;
    if (start) {
        CheckLiveSource();
        const std::wstring name = GetSelectedSourceOrWarn();
        if (name.empty()) {
            // Nothing runs, and the window says so.
            mPlayBase->hide();
            mRunning = false;
            return;
        }
        const DecodingInfo request = GetDecodingInfo(name, true);
        if (RefusedSettings(this, request)) {
            mRunning = false;
            return;
        }
        BeginProcessingUi();
        mPlayLabel->setText(kStopText);
        StartDecodingJob(request, keepCaches);
    } else {
        ProcessingController::Instance().StopProcessing();
        ResetProcessingUi();
    }
}

void MainWindow::CheckLiveSource() {
    if (CheckedDeviceEntry()) return;
    const QList<QAction*> entries = mSelectASource->actions();
    QAction* device = entries.contains(mDeviceBeforeFile.data()) ? mDeviceBeforeFile.data()
                                                                 : entries.value(1);
    if (!device) return;
    for (QAction* entry : entries) entry->setChecked(entry == device);
}

bool MainWindow::StopProcessingFile() {
    auto* source = qobject_cast<QAction*>(sender());
    if (!mClearLeftCacheButton->isEnabled()) {
        const bool sourceWasChecked = source && CheckedBeforeTrigger(source);
        const auto answer = QMessageBox::question(
            this, "Abort Confirmation", "Are you sure you want to interrupt a current processing",
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            // The run goes on, and so does the source it runs from.
            if (source) source->setChecked(sourceWasChecked);
            return false;
        }
    }
    const QList<QAction*> entries = mSelectASource->actions();
    const bool deviceEntry = source && source != mSelectWAVFile && entries.contains(source);
    if (source) {
        // Live decoding goes back to this device once the file has been decoded.
        if (source == mSelectWAVFile) {
            if (QAction* device = CheckedDeviceEntry()) mDeviceBeforeFile = device;
        }
        for (QAction* entry : entries) entry->setChecked(entry == source);
    }
    // The user chose what runs next. A restart still waiting for the stopped run goes on
    // from the newly checked device; a file or an encoding replaces it.
    if (!deviceEntry) DeferredActions.clear();
    ResetProcessingUi();
    mPlayBase->show();
    mDecodingProgressLayout->hide();
    ProcessingController::Instance().StopProcessing();
    return true;
}

void MainWindow::StartProcessingFile() {
    // The menus may hold values from the settings document that nobody has checked. A
    // decode that cannot run with them is refused before anything changes: a running
    // decode goes on, and so does the source it runs from.
    if (RefusedSettings(this, GetDecodingInfo({}, false))) {
        if (auto* source = qobject_cast<QAction*>(sender()))
            source->setChecked(CheckedBeforeTrigger(source));
        return;
    }
    if (!StopProcessingFile()) return;
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "*.wav");
    const QList<QAction*> entries = mSelectASource->actions();
    if (path.isEmpty()) {
        if (entries.size() > 1) {
            entries[0]->setChecked(false);
            entries[1]->setChecked(true);
        }
        return;
    }
    const DecodingInfo request = GetDecodingInfo(path.toStdWString(), false);
    BeginProcessingUi();
    tabWidget->setCurrentIndex(0);
    if (!entries.isEmpty()) entries[0]->setText("WAV (" + path + ")");
    mPlayBase->hide();
    mStopFileDecoding->setEnabled(true);
    mDecodingProgressLayout->show();
    StartDecodingJob(request, false);
}

void MainWindow::OnProcessingStatus(void* context, ProcessingState state) {
    if (state != ProcessingState::Finished) return;
    // context is the requester; a job of anyone else finds no window here.
    auto* window = static_cast<MainWindow*>(context);
    PostToWindow(window, [window] { window->OnProcessingFinished(); });
}

void MainWindow::OnProcessingFinished() {
    // One notice per job, in the order the jobs ended. A notice for an earlier job than
    // the window's latest one, or one that comes while a job runs, is late: a later run
    // has started since that job ended (it may be ending by now, its own notice still to
    // come), the window already shows that run, and what waited for this end is overtaken
    // by it.
    mJobsEnded = std::min(mJobsEnded + 1, mJobsStarted);
    if (mJobsEnded < mJobsStarted || ProcessingController::Instance().IsRunning()) {
        if (!DeferredActions.empty()) DeferredActions.erase(DeferredActions.begin());
        return;
    }
    ResetProcessingUi();
    if (DeferredActions.empty()) return;
    std::function<void()> action = std::move(DeferredActions.front());
    DeferredActions.erase(DeferredActions.begin());
    action();
}

}  // namespace tonvane
