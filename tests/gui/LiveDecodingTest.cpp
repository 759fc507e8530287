// Live decoding from the window on the private sound server (tests/env/pulse.sh): the
// window lists the server's sources, decodes what paplay plays into the sink that feeds
// the chosen source, and stops promptly when play is pressed again, also while report
// lines are handed over and a setting changes at the same moment.

#include "GuiTestSupport.h"
#include "MarkedAudio.h"
#include "tests/audio/AudioTestSupport.h"

#include "service/controller/ProcessingController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <algorithm>

namespace tonvane::test {
namespace {

const QString kSink = "tonvane_out";
const QString kSource = "tonvane_in";  // fed by the sink's monitor

ProcessingController& Controller() { return ProcessingController::Instance(); }

class LiveDecodingTest : public ::testing::Test {
protected:
    LiveDecodingTest() : mFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void TearDown() override {
        if (mPlayer.state() != QProcess::NotRunning) {
            mPlayer.kill();
            mPlayer.waitForFinished(5000);
        }
        DestroyMainWindow();
        Controller().StopProcessing();
    }
    std::string PathOf(const std::string& name) const { return mFolder.PathOf(name); }

    // Builds the window, checks the server's source in the source menu (unless the entry
    // checked at start-up is to be used) and marks a WAV file for the window's settings
    // under scheme TVT2.
    MainWindow& PrepareWindow(const UserInterface& ui, double seconds, bool chooseSource = true) {
        mWindow = &MakeMainWindow(TestCloudSettings(), ui);
        mWindow->mSchemeTVT2->trigger();
        if (chooseSource) {
            QAction* source = Entry(kSource);
            EXPECT_NE(source, nullptr) << "the source menu does not list " << kSource.toStdString()
                                       << "; is the test sound server running (PULSE_SERVER="
                                       << qgetenv("PULSE_SERVER").constData() << ")?";
            if (source) source->trigger();
            EXPECT_EQ(mWindow->GetSelectedMicrophone(), kSource.toStdWString());
        }
        MakeMarkedWav(*mWindow, 1, PathOf("plain.wav"), PathOf("marked.wav"), "5", seconds);
        return *mWindow;
    }
    QAction* Entry(const QString& name) const {
        for (QAction* entry : mWindow->mSelectASource->actions())
            if (entry->data().toString() == name) return entry;
        return nullptr;
    }
    void PressPlay() {
        ProcessEventsFor(std::chrono::milliseconds(20));
        QTest::mouseClick(mWindow->mPlay, Qt::LeftButton);
    }
    void Play(const std::string& path) {
        mPlayer.start("paplay", {"-d", kSink, QString::fromStdString(path)});
        ASSERT_TRUE(mPlayer.waitForStarted(5000));
    }
    bool Detected(std::size_t count) {
        return WaitUntil([&] { return DetectionCodes(mWindow->mListWidgetLeft).size() >= count; },
                         std::chrono::seconds(20));
    }
    // Presses play to stop; the press returns only once the job has ended.
    void StopAndExpectIdle() {
        ProcessEventsFor(std::chrono::milliseconds(20));
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(mWindow->mPlay, Qt::LeftButton);
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_FALSE(Controller().IsRunning());
        EXPECT_EQ(mWindow->mPlayLabel->text(), "Click to Start");
        ASSERT_TRUE(WaitUntil([&] { return !mWindow->mRunning.load(); }));
        ProcessEventsFor(std::chrono::milliseconds(200));
        EXPECT_FALSE(Controller().IsRunning());
        EXPECT_TRUE(mWindow->mClearLeftCacheButton->isEnabled());
        EXPECT_EQ(mWindow->mPlayLabel->text(), "Click to Start");
    }

    ScratchFolder mFolder;
    MainWindow* mWindow = nullptr;
    QProcess mPlayer;
};

TEST_F(LiveDecodingTest, ThePlayedCodeArrivesInTheDetectedList) {
    MainWindow& window = PrepareWindow(TestUserInterface(), 8.0);
    ASSERT_FALSE(HasFailure());
    PressPlay();
    ASSERT_TRUE(Controller().IsRunning());
    EXPECT_EQ(window.mPlayLabel->text(), "Click to Stop");
    Play(PathOf("marked.wav"));
    ASSERT_TRUE(Detected(2)) << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
    for (const std::string& code : DetectionCodes(window.mListWidgetLeft)) EXPECT_EQ(code, "5");
    EXPECT_FALSE(window.mDetectedCache.empty());
    StopAndExpectIdle();
}

// The entry checked at start-up is the sound system's own default input, which records
// at a low rate of its own unless asked for the decoder's: TVT2's mark lies above it.
TEST_F(LiveDecodingTest, TVT2FindsItsCodeFromTheEntryCheckedAtStartUp) {
    MainWindow& window = PrepareWindow(TestUserInterface(), 8.0, false);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(window.GetSelectedMicrophone().empty());
    PressPlay();
    ASSERT_TRUE(Controller().IsRunning());
    Play(PathOf("marked.wav"));
    ASSERT_TRUE(Detected(2)) << QString::fromStdWString(window.GetSelectedMicrophone()).toStdString()
                             << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
    for (const std::string& code : DetectionCodes(window.mListWidgetLeft)) EXPECT_EQ(code, "5");
    StopAndExpectIdle();
}

// While the job thread hands Processing lines to the window one at a time, a decoder
// setting changes and play is pressed at once: the window must neither hang nor end up
// idle while the controller runs a job.
TEST_F(LiveDecodingTest, ASettingChangeAndAPressAtOnceWhileLinesAreHandedOver) {
    UserInterface ui = TestUserInterface();
    ui.displayProcessing = true;
    MainWindow& window = PrepareWindow(ui, 20.0);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(window.mListWidgetRight->isHidden());
    PressPlay();
    Play(PathOf("marked.wav"));
    ASSERT_TRUE(WaitUntil([&] { return window.mListWidgetRight->count() > 0; },
                          std::chrono::seconds(20)));

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The key is a decoder setting; it comes back in the second half of each round.
        window.mUseKey->setData(window.mUseKey->data().toUInt() ^ 1u);
        window.UpdateDetailsLine();
        QTest::mouseClick(window.mPlay, Qt::LeftButton);  // before any event is processed
        // The restart settles once the stopped job's last lines are in; a window left
        // idle, or with a deferred action, never does.
        WaitUntil([&] {
            return Controller().IsRunning() && window.mRunning.load() &&
                   window.DeferredActions.empty() &&
                   window.mLastDecodingInfo.key == window.GetSignatureKey();
        }, std::chrono::seconds(20));
        EXPECT_TRUE(Controller().IsRunning());
        EXPECT_TRUE(window.mRunning.load());
        EXPECT_FALSE(window.mClearLeftCacheButton->isEnabled());
        EXPECT_EQ(window.mPlayLabel->text(), "Click to Stop");
        EXPECT_TRUE(window.DeferredActions.empty());
        EXPECT_EQ(window.mLastDecodingInfo.key, window.GetSignatureKey());
    }
    const int before = window.mListWidgetRight->count();
    EXPECT_TRUE(WaitUntil([&] { return window.mListWidgetRight->count() > before; },
                          std::chrono::seconds(20)));
    StopAndExpectIdle();
}

// A decoder setting changes during live decoding and Save Logs is clicked at once: the
// save dialog's event loop runs the restart, whose job appends to the Detected cache while
// the dialog is open. The log holds the lines as they stood at the click.
TEST_F(LiveDecodingTest, ASaveRightAfterASettingChangeWritesTheLinesOfTheClick) {
    MainWindow& window = PrepareWindow(TestUserInterface(), 40.0);
    ASSERT_FALSE(HasFailure());
    PressPlay();
    Play(PathOf("marked.wav"));
    ASSERT_TRUE(Detected(1));

    // A p-value a little more lenient still finds the code after the restart.
    window.mUsePValue->setData(window.mUsePValue->data().toDouble() * 1.5);
    window.UpdateDetailsLine();
    ASSERT_TRUE(window.mLeftSaveButton->isEnabled());
    // The stopped job has ended, so the cache holds still until the restart.
    const std::vector<std::string> atClick = window.mDetectedCache;
    const QString path = QString::fromStdString(PathOf("detected.txt"));
    bool grew = false;
    ModalDriver driver;
    driver
        .Expect("Save As", "",
                [&](QWidget* dialog) {
                    grew = WaitUntil([&] { return window.mListWidgetLeft->count() > int(atClick.size()); },
                                     std::chrono::seconds(30));
                    ModalDriver::ChooseFile(path)(dialog);
                })
        .Expect("Writing is completed", "The cache is saved into " + path, ModalDriver::Accept(),
                std::chrono::seconds(40));
    window.mLeftSaveButton->click();
    ASSERT_TRUE(driver.Finish(std::chrono::seconds(40)));
    ASSERT_TRUE(grew) << "the restarted run found nothing while the dialog was open";
    std::string expected;
    for (const std::string& line : atClick) expected += line + "\n";
    EXPECT_EQ(FileContents(path.toStdString()), expected);
    StopAndExpectIdle();
}

// A source of the server's that the test removes again, tonvane_gone_in, fed by the sink
// tonvane_gone.
struct GoneSource {
    GoneSource()
        : sink(Pactl({"load-module", "module-null-sink", "sink_name=tonvane_gone", "rate=48000",
                      "format=s16le", "channels=2"})),
          source(Pactl({"load-module", "module-remap-source", "master=tonvane_gone.monitor",
                        "source_name=tonvane_gone_in"})) {}
    void Unload() const {
        Pactl({"unload-module", source});
        Pactl({"unload-module", sink});
    }
    QString sink, source;
};

// A source that goes away during a live run: the run ends, and the Detected list says
// why in red, naming the device.
TEST_F(LiveDecodingTest, ASourceThatGoesAwayEndsTheRunWithAnError) {
    const GoneSource gone;
    mWindow = &MakeMainWindow();
    MainWindow& window = *mWindow;
    QAction* entry = Entry("tonvane_gone_in");
    if (entry) entry->trigger();
    EXPECT_NE(entry, nullptr);
    if (entry) {
        PressPlay();
        ProcessEventsFor(std::chrono::milliseconds(500));
        EXPECT_TRUE(Controller().IsRunning());
    }
    gone.Unload();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !Controller().IsRunning() && !window.mRunning.load(); }))
        << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
    ProcessEventsFor(std::chrono::milliseconds(200));
    ASSERT_GE(window.mListWidgetLeft->count(), 1);
    const QListWidgetItem* item = window.mListWidgetLeft->item(0);
    EXPECT_EQ(item->text(), "Error: the input device tonvane_gone_in stopped working");
    EXPECT_EQ(item->foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(window.mClearLeftCacheButton->isEnabled());
    EXPECT_EQ(window.mPlayLabel->text(), "Click to Start");
}

// A source that went away after the window listed it (the menu is not refreshed): play
// ends the run with one red line naming it, and records from no other device.
TEST_F(LiveDecodingTest, ASourceGoneBeforePlayCannotBeOpened) {
    const GoneSource gone;
    mWindow = &MakeMainWindow();
    MainWindow& window = *mWindow;
    gone.Unload();
    QAction* entry = Entry("tonvane_gone_in");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    PressPlay();
    ASSERT_TRUE(WaitUntil([&] { return !Controller().IsRunning() && !window.mRunning.load(); }))
        << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
    ProcessEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(ListLines(window.mListWidgetLeft),
              std::vector<std::string>{"Error: the input device tonvane_gone_in cannot be opened"});
    ASSERT_EQ(window.mListWidgetLeft->count(), 1);
    EXPECT_EQ(window.mListWidgetLeft->item(0)->foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(window.mClearLeftCacheButton->isEnabled());
    EXPECT_EQ(window.mPlayLabel->text(), "Click to Start");
}

// The sound server ends during a live run from the entry checked at start-up (ALSA's
// default device, which leads to the server): the run ends with a red line naming the
// device and the lines found before stay. Once the server is back, play records from the
// same entry again.
TEST_F(LiveDecodingTest, TheServerEndingEndsARunFromTheCheckedEntryAndPlayRecordsOnceItIsBack) {
    SoundServerRestart restart;
    MainWindow& window = PrepareWindow(TestUserInterface(), 8.0, false);
    ASSERT_FALSE(HasFailure());
    const std::string device = QString::fromStdWString(window.GetSelectedMicrophone()).toStdString();
    ASSERT_FALSE(device.empty());
    PressPlay();
    ASSERT_TRUE(Controller().IsRunning());
    Play(PathOf("marked.wav"));
    ASSERT_TRUE(Detected(1)) << device << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
    const std::vector<std::string> found = ListLines(window.mListWidgetLeft);

    ASSERT_TRUE(KillSoundServer());
    ASSERT_TRUE(WaitUntil([&] { return !Controller().IsRunning() && !window.mRunning.load(); },
                          std::chrono::seconds(30)))
        << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
    ProcessEventsFor(std::chrono::milliseconds(200));
    const std::vector<std::string> lines = ListLines(window.mListWidgetLeft);
    // The newest line is on top.
    ASSERT_GT(lines.size(), found.size());
    EXPECT_TRUE(std::equal(found.rbegin(), found.rend(), lines.rbegin()));
    EXPECT_EQ(lines.front(), "Error: the input device " + device + " stopped working");
    EXPECT_EQ(window.mListWidgetLeft->item(0)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(window.mPlayLabel->text(), "Click to Start");
    if (mPlayer.state() != QProcess::NotRunning) mPlayer.waitForFinished(10000);

    ASSERT_TRUE(restart.Restart());
    const std::size_t before = DetectionCodes(window.mListWidgetLeft).size();
    PressPlay();
    ASSERT_TRUE(Controller().IsRunning());
    Play(PathOf("marked.wav"));
    ASSERT_TRUE(Detected(before + 1)) << ::testing::PrintToString(ListLines(window.mListWidgetLeft));
    const std::vector<std::string> after = ListLines(window.mListWidgetLeft);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& line) { return line.rfind("Error:", 0) == 0; }),
              1);
    for (const std::string& code : DetectionCodes(window.mListWidgetLeft)) EXPECT_EQ(code, "5");
    StopAndExpectIdle();
}

}  // namespace
}  // namespace tonvane::test
