// Decoding control with the real controller: WAV files chosen through the real file
// dialog and decoded to the end, the abort question, the no-device warning, the
// deferred restart after a decoder setting changes, and the window agreeing with the
// controller whatever the order of events. Live runs here capture from the sources of the
// private sound server (scripts/test.sh starts it for every test), given to the window by
// the device seam; a name the server does not have ends a run at once with its error line.
// No sound needs to arrive.

#include "GuiTestSupport.h"
#include "MarkedAudio.h"

#include "gui/main/InputDevices.h"
#include "gui/main/RequestChecks.h"
#include "service/controller/ProcessingController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace tonvane::test {
namespace {

const QString kAbortTitle = "Abort Confirmation";
const QString kAbortText = "Are you sure you want to interrupt a current processing";

// Counts the controller's notifications of every requester.
std::atomic<int> gStarted{0};
std::atomic<int> gFinished{0};
void CountStates(void*, ProcessingState state) {
    (state == ProcessingState::Finished ? gFinished : gStarted)++;
}

ProcessingController& Controller() { return ProcessingController::Instance(); }

// Closes every modal dialog that opens while it lives and notes its texts. A dialog the
// test does not expect would otherwise hold the test in its own event loop until the test's
// time runs out; closed, the step that opened it returns and the test fails on the texts.
// Not for steps that a ModalDriver drives.
class DialogCloser {
public:
    DialogCloser() {
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                mSeen << modal->windowTitle() + ": " + DialogText(modal);
                modal->close();
            }
        });
        mTimer.start(20);
    }
    // The dialogs closed so far, for a failure message; empty when none opened.
    std::string Seen() const { return mSeen.join(" | ").toStdString(); }
    bool None() const { return mSeen.isEmpty(); }

private:
    QTimer mTimer;
    QStringList mSeen;
};

class DecodingControlTest : public ::testing::Test {
protected:
    DecodingControlTest() : mFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        SetInputDeviceLister([this] { return mDevices; });
        Controller().AddStateListener(&CountStates);
    }
    void TearDown() override {
        DestroyMainWindow();
        Controller().StopProcessing();
        Controller().RemoveStateListener(&CountStates);
        SetInputDeviceLister({});
    }
    MainWindow& Window(const UserInterface& ui = TestUserInterface()) {
        mWindow = &MakeMainWindow(TestCloudSettings(), ui);
        return *mWindow;
    }
    QAction* Source(int i) const { return mWindow->mSelectASource->actions().at(i); }
    std::vector<bool> CheckedSources() const {
        std::vector<bool> checked;
        for (QAction* entry : mWindow->mSelectASource->actions()) checked.push_back(entry->isChecked());
        return checked;
    }
    std::string PathOf(const std::string& name) const { return mFolder.PathOf(name); }

    // Chooses "WAV File" and the path in the file dialog (titled "Open" for an empty
    // caption); returns once the run started.
    void DecodeFile(const std::string& path) {
        ModalDriver driver;
        driver.Expect("Open", "", ModalDriver::ChooseFile(QString::fromStdString(path)));
        mWindow->mSelectWAVFile->trigger();
        EXPECT_TRUE(driver.Finish());
    }
    bool Idle() const {
        return mWindow->mClearLeftCacheButton->isEnabled() && !Controller().IsRunning() &&
               !mWindow->mRunning.load();
    }
    // The rows of the state table that every idle window shows.
    void ExpectIdle() const {
        EXPECT_FALSE(mWindow->mRunning.load());
        EXPECT_FALSE(Controller().IsRunning());
        for (QWidget* w : std::initializer_list<QWidget*>{
                 mWindow->mClearLeftCacheButton, mWindow->mClearRightCacheButton,
                 mWindow->mClearEncodingButton, mWindow->mLeftSaveButton,
                 mWindow->mRightSaveButton, mWindow->mEncodingSaveButton, mWindow->mPlay})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(mWindow->mStopFileDecoding->isEnabled());
        EXPECT_FALSE(mWindow->mStopFileEncoding->isEnabled());
        EXPECT_EQ(mWindow->mPlayLabel->text(), "Click to Start");
    }
    void ExpectLiveDecoding() const {
        EXPECT_TRUE(mWindow->mRunning.load());
        EXPECT_TRUE(Controller().IsRunning());
        EXPECT_FALSE(mWindow->mClearLeftCacheButton->isEnabled());
        EXPECT_FALSE(mWindow->mLeftSaveButton->isEnabled());
        EXPECT_FALSE(mWindow->mPlayBase->isHidden());
        EXPECT_EQ(mWindow->mPlayLabel->text(), "Click to Stop");
        EXPECT_FALSE(mWindow->mLastDecodingInfo.isFile);
    }
    void ClickPlay() { QTest::mouseClick(mWindow->mPlay, Qt::LeftButton); }
    // Presses play after the debounce time, so the press counts.
    void PressPlay() {
        ProcessEventsFor(std::chrono::milliseconds(20));
        ClickPlay();
    }

    QStringList mDevices = {"tonvane_alt_in", "tonvane_in"};
    ScratchFolder mFolder;
    MainWindow* mWindow = nullptr;
};

TEST_F(DecodingControlTest, FilesChosenInTheDialogAreDecodedToTheEndWithEitherScheme) {
    MainWindow& window = Window();
    // Scheme 0 detects less often; its file is longer.
    MakeMarkedWav(window, 0, PathOf("plain.wav"), PathOf("marked-tvt1.wav"), "7", 20.0);
    MakeMarkedWav(window, 1, PathOf("plain.wav"), PathOf("marked-tvt2.wav"), "9", 8.0);
    ASSERT_FALSE(HasFailure());

    struct Run {
        QAction* scheme;
        std::string file;
        std::string code;
    };
    int shownInAll = 0;
    for (const Run& run : {Run{window.mSchemeTVT1, "marked-tvt1.wav", "7"},
                           Run{window.mSchemeTVT2, "marked-tvt2.wav", "9"}}) {
        SCOPED_TRACE(run.file);
        run.scheme->trigger();
        const std::string path = PathOf(run.file);
        DecodeFile(path);
        // A file run: the play area gives way to the progress row and its Stop button.
        EXPECT_TRUE(window.mPlayBase->isHidden());
        EXPECT_FALSE(window.mDecodingProgressLayout->isHidden());
        EXPECT_EQ(window.tabWidget->currentIndex(), 0);
        EXPECT_TRUE(window.mLastDecodingInfo.isFile);
        EXPECT_EQ(window.mLastDecodingInfo.scheme, run.scheme == window.mSchemeTVT2 ? 1 : 0);
        EXPECT_EQ(window.mLastDecodingInfo.processingCallback, &MainWindow::OnProcessingReport);
        EXPECT_EQ(Source(0)->text().toStdString(), "WAV (" + path + ")");
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }, std::chrono::seconds(60)));
        ProcessEventsFor(std::chrono::milliseconds(100));

        const std::vector<std::string> codes = DetectionCodes(window.mListWidgetLeft);
        ASSERT_FALSE(codes.empty()) << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
        for (const std::string& code : codes) EXPECT_EQ(code, run.code);
        EXPECT_GE(window.mDecodingProgressBar->value(), 99);
        ExpectIdle();
        // The play area stays hidden after a file run until a source is chosen.
        EXPECT_TRUE(window.mPlayBase->isHidden());
        // The cache holds the run's lines, oldest first.
        std::vector<std::string> shown = ListLines(window.mListWidgetLeft);
        shown.resize(window.mDetectedCache.size());
        EXPECT_EQ(std::vector<std::string>(window.mDetectedCache.rbegin(), window.mDetectedCache.rend()),
                  shown);
        // The count goes on across runs.
        shownInAll += window.mListWidgetLeft->count();
        EXPECT_EQ(window.mCountLabel->text().toInt(), shownInAll);
        window.mListWidgetLeft->clear();
    }
}

TEST_F(DecodingControlTest, AFileThatCannotBeReadSaysSoInRedAndTheWindowGoesIdle) {
    MainWindow& window = Window();
    std::ofstream(PathOf("text.wav")) << "not a sound file";
    DecodeFile(PathOf("text.wav"));
    ASSERT_TRUE(WaitUntil([&] { return Idle() && window.mListWidgetLeft->count() == 1; }));
    const QListWidgetItem* item = window.mListWidgetLeft->item(0);
    EXPECT_TRUE(item->text().startsWith("Error: ")) << item->text().toStdString();
    EXPECT_TRUE(item->text().contains(QString::fromStdString(PathOf("text.wav"))));
    EXPECT_EQ(item->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(window.mCountLabel->text(), "0");
    ExpectIdle();
}

TEST_F(DecodingControlTest, AbortQuestionDuringAFileRun) {
    MainWindow& window = Window();
    // Long enough to outlast the questions below.
    WriteWav16(PathOf("long.wav"), 48000, 2, Noise(48000 * 2 * 240, 5));
    DecodeFile(PathOf("long.wav"));
    ASSERT_TRUE(Controller().IsRunning());
    const std::vector<bool> before = CheckedSources();  // "WAV File" only

    // No: the run goes on from the same source, whether the entry was checked or not.
    for (int entry : {2, 0}) {
        SCOPED_TRACE(entry);
        ModalDriver driver;
        driver.Expect(kAbortTitle, kAbortText, ModalDriver::ClickButton(QMessageBox::No));
        Source(entry)->trigger();
        EXPECT_TRUE(driver.Finish());
        EXPECT_TRUE(Controller().IsRunning());
        EXPECT_FALSE(window.mClearLeftCacheButton->isEnabled());
        EXPECT_EQ(CheckedSources(), before);
    }
    // Yes: the run stops, the entry is the one source and the play area is back.
    ModalDriver driver;
    driver.Expect(kAbortTitle, kAbortText, ModalDriver::ClickButton(QMessageBox::Yes));
    Source(2)->trigger();
    EXPECT_TRUE(driver.Finish());
    EXPECT_FALSE(Controller().IsRunning());
    EXPECT_EQ(CheckedSources(), (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(window.mPlayBase->isHidden());
    EXPECT_TRUE(window.mDecodingProgressLayout->isHidden());
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    ProcessEventsFor(std::chrono::milliseconds(100));
    ExpectIdle();
}

TEST_F(DecodingControlTest, NoQuestionForTheCheckedDeviceDuringALiveRunAndItStaysChecked) {
    MainWindow& window = Window();
    PressPlay();
    ExpectLiveDecoding();
    // Triggering the checked entry again unchecks it; answering No must give it back.
    ModalDriver driver;
    driver.Expect(kAbortTitle, kAbortText, ModalDriver::ClickButton(QMessageBox::No));
    Source(1)->trigger();
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(CheckedSources(), (std::vector<bool>{false, true, false}));
    ExpectLiveDecoding();
    EXPECT_EQ(window.GetSelectedMicrophone(), L"tonvane_alt_in");
}

TEST_F(DecodingControlTest, AnUnusableDecoderSettingRefusesAFileDecodeAndTheLiveRunGoesOn) {
    MainWindow& window = Window();
    PressPlay();
    ExpectLiveDecoding();
    // As a value from the settings document would arrive: no dialog checked it.
    window.mMenuDecoderFrameSize->setData(3000u);
    const QString problem = CheckJobSettings(window.GetDecodingInfo({}, false));
    ASSERT_TRUE(problem.startsWith("Decoder Frame Size = 3000")) << problem.toStdString();
    // Neither the abort question nor the file dialog comes: only the refusal.
    ModalDriver driver;
    driver.Expect("Incorrect Value", problem, ModalDriver::Accept());
    window.mSelectWAVFile->trigger();
    EXPECT_TRUE(driver.Finish());
    ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ExpectLiveDecoding();
    EXPECT_EQ(CheckedSources(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(window.GetSelectedMicrophone(), L"tonvane_alt_in");
}

TEST_F(DecodingControlTest, ACancelledFileChoiceChecksTheFirstDevice) {
    MainWindow& window = Window();
    Source(2)->trigger();
    ModalDriver driver;
    driver.Expect("Open", "", ModalDriver::Reject());
    window.mSelectWAVFile->trigger();
    EXPECT_TRUE(driver.Finish());
    EXPECT_EQ(CheckedSources(), (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(window.mPlayBase->isHidden());
    ExpectIdle();
}

TEST_F(DecodingControlTest, PlayWithoutADeviceWarnsOnceAndHidesThePlayArea) {
    mDevices.clear();
    MainWindow& window = Window();
    ModalDriver driver;
    driver.Expect(QString::fromStdString(window.GetUserInterface().appTitle) + " Warning",
                  "There are no any audio input devices on this PC", ModalDriver::Accept());
    PressPlay();
    EXPECT_TRUE(driver.Finish());
    EXPECT_TRUE(window.mPlayBase->isHidden());
    EXPECT_FALSE(Controller().IsRunning());
    ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(DecodingControlTest, ADecoderSettingRestartsLiveDecodingAndKeepsTheCaches) {
    MainWindow& window = Window();
    PressPlay();
    ExpectLiveDecoding();
    MainWindow* w = &window;
    std::thread([w] { MainWindow::OnDecodingReport(w, EngineEventKind::Detection, "", 1000, 20, 3); }).join();
    ASSERT_TRUE(WaitUntil([&] { return window.mListWidgetLeft->count() == 1; }));
    const int startedBefore = gStarted.load();

    // A display choice changes nothing about the run.
    window.mHexadecimal->trigger();
    window.mDecoderReportDetectionTime->trigger();
    ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(gStarted.load(), startedBefore);
    ExpectLiveDecoding();

    // A decoder setting: the run stops, and starts again once its end is reported.
    window.mSchemeTVT2->trigger();
    ASSERT_TRUE(WaitUntil([&] { return gStarted.load() == startedBefore + 1 && window.mRunning.load(); }));
    ProcessEventsFor(std::chrono::milliseconds(200));
    ExpectLiveDecoding();
    EXPECT_EQ(window.mLastDecodingInfo.scheme, 1);
    EXPECT_TRUE(window.DeferredActions.empty());
    EXPECT_EQ(window.mDetectedCache.size(), 1u);

    // Pressing play stops it for good.
    PressPlay();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    ProcessEventsFor(std::chrono::milliseconds(200));
    ExpectIdle();
    EXPECT_EQ(gStarted.load(), startedBefore + 1);
}

// A decoder setting changes during live decoding and play is pressed at once, before the
// stopped run's end is reported; the late report must not make the window idle while the
// new run goes on, nor start another run, nor hang.
TEST_F(DecodingControlTest, ALateEndOfAStoppedRunDoesNotResetTheNextRun) {
    for (bool processing : {false, true}) {
        SCOPED_TRACE(processing);
        UserInterface ui = TestUserInterface();
        ui.displayProcessing = processing;
        MainWindow& window = Window(ui);
        if (processing) window.mSchemeTVT2->trigger();
        PressPlay();
        ExpectLiveDecoding();
        ProcessEventsFor(std::chrono::milliseconds(20));

        (processing ? window.mSchemeTVT1 : window.mSchemeTVT2)->trigger();  // the stop path
        ClickPlay();  // start again before the end is reported
        ProcessEventsFor(std::chrono::milliseconds(500));
        ExpectLiveDecoding();
        EXPECT_TRUE(window.DeferredActions.empty());
        EXPECT_EQ(window.mLastDecodingInfo.scheme, processing ? 0 : 1);

        PressPlay();
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
        ProcessEventsFor(std::chrono::milliseconds(200));
        ExpectIdle();
        DestroyMainWindow();
    }
}

// Polls without turning the event loop, so that nothing posted to the window runs yet.
bool PollWithoutEvents(const std::function<bool()>& done, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// After a file run the "WAV File" entry is the only checked source. Play then decodes live
// from the device checked before the file was chosen, checks it again and warns of nothing,
// however the file runs and encodings (which show the play area again) followed each other.
TEST_F(DecodingControlTest, PlayAfterFileRunsDecodesFromTheDeviceCheckedBeforeTheFile) {
    WriteWav16(PathOf("short.wav"), 48000, 2, Noise(48000 * 2, 5));
    const struct {
        const char* name;
        int fileRuns;
    } rows[] = {{"a file run, then an encoding", 1}, {"two file runs, each then an encoding", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MainWindow& window = Window();
        Source(2)->trigger();
        for (int run = 0; run < row.fileRuns; ++run) {
            DecodeFile(PathOf("short.wav"));
            DialogCloser boxes;
            ASSERT_TRUE(WaitUntil([&] { return Idle(); }, std::chrono::seconds(30))) << boxes.Seen();
            EXPECT_EQ(CheckedSources(), (std::vector<bool>{true, false, false}));
            // An encoding of nothing: it ends at once with its error line.
            window.StartEncoding(true);
            ASSERT_TRUE(WaitUntil([&] { return Idle(); })) << boxes.Seen();
            EXPECT_FALSE(window.mPlayBase->isHidden());
            ASSERT_TRUE(boxes.None()) << boxes.Seen();
        }
        // A warning box would hold the press; any box that opens is noted and closed.
        DialogCloser boxes;
        PressPlay();
        ProcessEventsFor(std::chrono::milliseconds(100));
        ASSERT_TRUE(boxes.None()) << boxes.Seen();
        ExpectLiveDecoding();
        EXPECT_EQ(window.mLastDecodingInfo.streamId, L"tonvane_in");
        EXPECT_EQ(CheckedSources(), (std::vector<bool>{false, false, true}));
        PressPlay();
        ASSERT_TRUE(WaitUntil([&] { return Idle(); })) << boxes.Seen();
        EXPECT_TRUE(boxes.None()) << boxes.Seen();
        DestroyMainWindow();
    }
}

// A decoder setting changed during live decoding, and a device entry is triggered before
// the stopped run's end is reported: the restart still comes, from the newly checked device.
TEST_F(DecodingControlTest, ARestartPendingWhenADeviceIsChosenStartsFromThatDevice) {
    MainWindow& window = Window();
    PressPlay();
    ExpectLiveDecoding();
    ASSERT_TRUE(WaitUntil([&] { return gStarted.load() == 1; }));
    window.mSchemeTVT2->trigger();  // the stop path; the restart waits for the run's end
    Source(2)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return gStarted.load() == 2 && window.mRunning.load(); }));
    ProcessEventsFor(std::chrono::milliseconds(200));
    ExpectLiveDecoding();
    EXPECT_EQ(window.mLastDecodingInfo.streamId, L"tonvane_in");
    EXPECT_EQ(window.mLastDecodingInfo.scheme, 1);
    EXPECT_EQ(CheckedSources(), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(window.DeferredActions.empty());
}

// The same with "WAV File" chosen and its dialog cancelled: the file replaced the restart,
// so nothing runs, during the dialog or after it.
TEST_F(DecodingControlTest, ARestartPendingWhenAFileIsChosenIsDropped) {
    MainWindow& window = Window();
    PressPlay();
    ExpectLiveDecoding();
    ASSERT_TRUE(WaitUntil([&] { return gStarted.load() == 1; }));
    window.mSchemeTVT2->trigger();
    ModalDriver driver;
    driver.Expect("Open", "", ModalDriver::Reject());
    window.mSelectWAVFile->trigger();
    EXPECT_TRUE(driver.Finish());
    // Whether or not the stopped run's end was taken during the dialog.
    EXPECT_TRUE(window.DeferredActions.empty());
    EXPECT_FALSE(Controller().IsRunning());
    ASSERT_TRUE(WaitUntil([&] { return gFinished.load() == 1; }));
    ProcessEventsFor(std::chrono::milliseconds(300));
    ExpectIdle();
    EXPECT_EQ(gStarted.load(), 1);
}

// A decoder setting changes during live decoding and play is pressed at once, for a device
// the server does not have: that run ends by itself before the stopped run's end reaches
// the window. Neither end may start the restart that the press replaced; the window ends
// idle with the one error line of the second run.
TEST_F(DecodingControlTest, ALateEndWhileTheNextRunIsEndingStartsNothing) {
    mDevices << "tonvane_none";
    MainWindow& window = Window();
    PressPlay();
    ExpectLiveDecoding();
    ASSERT_TRUE(WaitUntil([&] { return gStarted.load() == 1; }));
    window.mListWidgetLeft->clear();
    ProcessEventsFor(std::chrono::milliseconds(20));

    window.mSchemeTVT2->trigger();  // the stop path; its end is posted, not yet taken
    Source(1)->setChecked(false);
    Source(3)->setChecked(true);
    ClickPlay();
    ASSERT_TRUE(PollWithoutEvents([] { return !Controller().IsRunning(); },
                                  std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return Idle() && gFinished.load() == 2; }));
    ProcessEventsFor(std::chrono::milliseconds(300));
    ExpectIdle();
    EXPECT_EQ(gStarted.load(), 2);
    EXPECT_TRUE(window.DeferredActions.empty());
    EXPECT_EQ(ListLines(window.mListWidgetLeft),
              std::vector<std::string>{"Error: the input device tonvane_none cannot be opened"});
}

// A job still runs when the window starts a decode (here one that is busy in a callback):
// it is over before the window's request and caches change, since its callbacks read the
// one and write the other.
TEST_F(DecodingControlTest, ADecodeStartEndsTheRunningJobBeforeItTakesTheNewRequest) {
    MainWindow& window = Window();
    MakeMarkedWav(window, 0, PathOf("plain.wav"), PathOf("marked.wav"), "7", 20.0);
    ASSERT_FALSE(HasFailure());
    struct Busy {
        MainWindow* window;
        std::atomic<bool> inside{false};
        std::atomic<bool> done{false};
        // The window's request and cache size once the job is told to stop.
        std::wstring request{};
        std::size_t cached = 0;
    } busy{&window};
    static Busy* current = nullptr;  // the callback's context is the window
    current = &busy;
    DecodingInfo running = window.GetDecodingInfo(QString::fromStdString(PathOf("marked.wav")).toStdWString(), false);
    running.context = &window;
    running.detectedCallback = nullptr;
    running.processingCallback = nullptr;
    running.progressCallback = [](void*, double) {
        Busy& b = *current;
        if (b.inside.exchange(true)) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Controller().IsRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        b.request = b.window->mLastDecodingInfo.streamId;
        b.cached = b.window->mDetectedCache.size();
        b.done = true;
    };
    window.mLastDecodingInfo.streamId = L"the earlier request";
    window.mDetectedCache = {"a line of the earlier run"};
    Controller().StartProcessing(running);
    ASSERT_TRUE(PollWithoutEvents([&] { return busy.inside.load(); }, std::chrono::seconds(20)));

    const DecodingInfo next = window.GetDecodingInfo(QString::fromStdString(PathOf("plain.wav")).toStdWString(), false);
    window.StartDecodingJob(next, false);
    ASSERT_TRUE(busy.done.load());
    EXPECT_EQ(busy.request, L"the earlier request");
    EXPECT_EQ(busy.cached, 1u);
    EXPECT_EQ(window.mLastDecodingInfo.streamId, next.streamId);
    EXPECT_TRUE(window.mDetectedCache.empty());
    EXPECT_TRUE(WaitUntil([] { return !Controller().IsRunning(); }, std::chrono::seconds(60)));
}

// Changing the decoder's rate during live decoding restarts it. TVT1 never reads the band,
// so a band beyond the new half rate is no reason to refuse it; TVT2 works in the band, so
// its restart is refused with the box and the window stays idle.
TEST_F(DecodingControlTest, ARateChangeRestartsTVT1AndTVT2RefusesItsBand) {
    for (bool tvt2 : {false, true}) {
        SCOPED_TRACE(tvt2 ? "TVT2" : "TVT1");
        MainWindow& window = Window();
        if (tvt2) window.mSchemeTVT2->trigger();
        PressPlay();
        ExpectLiveDecoding();
        ModalDriver driver;
        driver.Expect("Decoder Sample Rate", "Enter a sample rate:",
                      ModalDriver::TypeAndAccept("16000"));
        if (tvt2)
            driver.Expect("Incorrect Value",
                          "End Bandwidth Value = 13000\nMake sure the value is greater than 600 "
                          "and less than 8000",
                          ModalDriver::Accept());
        window.mMenuDecoderSampleRate->trigger();
        EXPECT_TRUE(driver.Finish());
        // A refusal that comes once the restart runs is a box no driver waits for.
        DialogCloser boxes;
        if (tvt2) {
            ASSERT_TRUE(WaitUntil([&] { return Idle(); })) << boxes.Seen();
            ProcessEventsFor(std::chrono::milliseconds(200));
            ExpectIdle();
        } else {
            ASSERT_TRUE(WaitUntil([&] {
                return Controller().IsRunning() && window.mLastDecodingInfo.sampleRate == 16000;
            })) << "no restart at 16000 Hz; dialogs: " << boxes.Seen();
            ProcessEventsFor(std::chrono::milliseconds(200));
            ExpectLiveDecoding();
            PressPlay();
            ASSERT_TRUE(WaitUntil([&] { return Idle(); })) << boxes.Seen();
        }
        EXPECT_TRUE(boxes.None()) << boxes.Seen();
        DestroyMainWindow();
    }
}

TEST_F(DecodingControlTest, DecodeRequestsCarryTheMenusAndTheSettings) {
    UserInterface ui = TestUserInterface();
    ui.displayProcessing = false;
    CloudSettings cloud = TestCloudSettings();
    cloud.codeIdRange.clear();
    mWindow = &MakeMainWindow(cloud, ui);
    MainWindow& window = *mWindow;
    window.mCRC6->trigger();
    const DecodingInfo file = window.GetDecodingInfo(L"/a.wav", false);
    EXPECT_EQ(file.streamId, L"/a.wav");
    EXPECT_TRUE(file.isFile);
    EXPECT_EQ(file.syncSecs, 0u);
    EXPECT_EQ(file.interval, 0u);
    EXPECT_EQ(file.progressCallback, &MainWindow::OnDecodingProgress);
    EXPECT_EQ(file.processingCallback, nullptr);
    EXPECT_EQ(file.detectedCallback, &MainWindow::OnDecodingReport);
    EXPECT_EQ(file.crc, 6u);
    EXPECT_TRUE(file.codeIdRange.empty());
    EXPECT_EQ(file.codeIdEERange, cloud.codeIdEERange);
    EXPECT_EQ(file.context, &window);
    EXPECT_EQ(file.pvalue, cloud.pvalue);
    EXPECT_EQ(file.sampleRate, cloud.decoderSampleRate);
    EXPECT_EQ(file.bandwidthEnd, cloud.bandwidth[1]);

    window.mCRCOff->trigger();
    const DecodingInfo live = window.GetDecodingInfo(L"tonvane_alt_in", true);
    EXPECT_FALSE(live.isFile);
    EXPECT_EQ(live.syncSecs, cloud.syncSecs);
    EXPECT_EQ(live.interval, cloud.interval);
    EXPECT_EQ(live.progressCallback, nullptr);
    EXPECT_EQ(live.crc, 0u);
}

// Closing the window while a job reports to it: the job is stopped and joined, and
// nothing the job or the state listener posts afterwards reaches the destroyed window.
TEST_F(DecodingControlTest, ClosingTheWindowDuringARunIsClean) {
    WriteWav16(PathOf("long.wav"), 48000, 2, Noise(48000 * 2 * 60, 5));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool live = round % 2 == 0;
        MainWindow& window = Window();
        if (live) {
            PressPlay();
        } else {
            DecodeFile(PathOf("long.wav"));
        }
        ASSERT_TRUE(Controller().IsRunning());
        // Reports keep coming from a thread of their own until the window is gone.
        std::atomic<bool> stop{false};
        MainWindow* w = &window;
        std::thread reporter([w, &stop] {
            for (int i = 0; i < 200 && !stop.load(); ++i) {
                MainWindow::OnDecodingReport(w, EngineEventKind::Detection, "", i, 20, 3);
                MainWindow::OnDecodingProgress(w, 0.5);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ProcessEventsFor(std::chrono::milliseconds(30 + 10 * round));
        stop = true;
        reporter.join();
        window.close();
        DestroyMainWindow();
        EXPECT_FALSE(Controller().IsRunning());
        // Whatever was still queued for the window is dropped with it.
        ProcessEventsFor(std::chrono::milliseconds(50));
    }
}

}  // namespace
}  // namespace tonvane::test
