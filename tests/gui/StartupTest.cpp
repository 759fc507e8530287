// The whole start-up in the test process: the splash plays, the start-up thread reads the
// settings document (from the local HTTPS settings service, or the built-in one), then the
// configured main window appears. However slow the service, the GUI thread keeps running.

#include "GuiTestSupport.h"
#include "SettingsServer.h"
#include "gui/startup/SplashWindow.h"
#include "gui/startup/Startup.h"
#include "service/controller/ProcessingController.h"
#include "service/settings/FetchCloudSettings.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QMovie>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace tonvane::test {
namespace {

using namespace std::chrono_literals;

const char kServedDocument[] = R"({
  "settings": {
    "defaults": {"key": 4242, "pvalue": 0.05, "payload": 12, "syncSecs": 20, "interval": 500,
                 "codeIdRange": [7, 9, 11]},
    "defaultsAdvanced": {"decoderFrameSize": 4096, "decoderSampleRate": 44100,
                         "encoderFrameSize": 1024, "encoderSampleRate": 44100, "crc": 6}
  },
  "theming": {"appTitle": "CI-Title", "about": "Served about text", "rights": "CI Holder",
              "displayProcessing": true}
})";

// Watches the GUI thread with a 5 ms timer while start-up is not ready: the worst lateness
// of a tick is how long the thread was kept from its events. The hand-over (closing the
// splash, then configuring and showing the window) is not part of the wait: a gap that
// runs into it counts up to the moment the splash hides.
class GuiThreadWatch : public QObject {
public:
    explicit GuiThreadWatch(QWidget& splash) : mSplash(splash) {
        mTimer.setInterval(kIntervalMs);
        mTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { Tick(); });
        splash.installEventFilter(this);
        mClock.start();
        mTimer.start();
    }
    ~GuiThreadWatch() override { mSplash.removeEventFilter(this); }

    // Ends the watch with one last look, so that a wait that lasted until now counts.
    void Stop() {
        mTimer.stop();
        Tick();
    }
    qint64 WorstLatenessMs() const { return mWorst; }
    // Ticks seen while waiting, against the ticks the wait had room for: a GUI thread that
    // is held up again and again misses most of them.
    double TickShare() const {
        return mWaitedMs > 0 ? double(mTicks) * kIntervalMs / double(mWaitedMs) : 0.0;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &mSplash && event->type() == QEvent::Hide && mStarted && !mHandedOver) {
            mHandedOver = true;
            if (mWaitingAtLastTick) Late(mClock.elapsed());
        }
        return false;
    }

private:
    static constexpr int kIntervalMs = 5;

    void Late(qint64 now) { mWorst = std::max(mWorst, now - mLastTick - kIntervalMs); }

    void Tick() {
        const qint64 now = mClock.elapsed();
        // The first tick only starts the watch: before it the splash was shown and painted
        // for the first time.
        if (mStarted && mWaitingAtLastTick && !mHandedOver) {
            Late(now);
            ++mTicks;
        }
        const bool waiting = !IsStartupReady();
        if (waiting || mWaitingAtLastTick) mWaitedMs = now;  // up to the first tick after it
        mLastTick = now;
        mWaitingAtLastTick = waiting;
        mStarted = true;
    }

    QWidget& mSplash;
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastTick = 0;
    qint64 mWorst = 0;
    qint64 mWaitedMs = 0;
    int mTicks = 0;
    bool mWaitingAtLastTick = true;
    bool mStarted = false;
    bool mHandedOver = false;
};

struct StartupRun {
    bool shown = false;
    qint64 shownAfterMs = 0;
    qint64 worstLatenessMs = 0;
    double tickShare = 0;
    bool splashFrozenWhileWaiting = true;  // never another frame once the movie stopped
    bool sawFrozenSplash = false;          // the splash on its last frame, still waiting
};

// Runs the start-up as main() does and waits for the main window.
StartupRun RunStartup(MainWindow& main, std::chrono::milliseconds deadline) {
    (void)ProcessingController::Instance().GetState();
    StartupRun run;
    QElapsedTimer clock;
    clock.start();
    SplashWindow splash;
    GuiThreadWatch watch(splash);
    splash.show();
    StartStartup(splash, main);
    QMovie* movie = splash.findChild<QMovie*>();
    run.shown = WaitUntil(
        [&] {
            // Once the animation has ended and the settings are still on their way, the
            // splash stays on its last frame.
            if (!IsStartupReady() && movie->state() == QMovie::NotRunning && splash.isVisible()) {
                if (movie->currentFrameNumber() == movie->frameCount() - 1) {
                    run.sawFrozenSplash = true;
                } else {
                    run.splashFrozenWhileWaiting = false;
                }
            }
            return main.isVisible();
        },
        deadline);
    run.shownAfterMs = clock.elapsed();
    watch.Stop();
    run.worstLatenessMs = watch.WorstLatenessMs();
    run.tickShare = watch.TickShare();
    EXPECT_FALSE(splash.isVisible());
    return run;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TONVANE_SETTINGS_URL");
        unsetenv("TONVANE_SETTINGS_CA");
    }
    void ServeFrom(const std::string& url) {
        setenv("TONVANE_SETTINGS_URL", url.c_str(), 1);
        setenv("TONVANE_SETTINGS_CA", mServer.CaFile().c_str(), 1);
    }
    bool StartServer() {
        std::string error;
        const bool started = mServer.Start(error);
        EXPECT_TRUE(started) << error;
        if (started) mServer.Put("settings.json", kServedDocument);
        return started;
    }

    SettingsServer mServer;
    MainWindow mMain;
};

// Time bounds leave room for a loaded two-core machine running other tests. A GUI thread
// that waited for a fetch would be late by the fetch's whole length (seconds), far above
// kBlockedGuiMs; timer lateness on a busy machine stays well below it.
constexpr long kLoadedMachineSlackMs = 12000;
constexpr long kBlockedGuiMs = 1500;

TEST_F(StartupTest, TheServedProfileConfiguresTheWindowAfterTheSplash) {
    ASSERT_TRUE(StartServer());
    ServeFrom(mServer.Url("settings.json"));
    const StartupRun run = RunStartup(mMain, 30s);
    ASSERT_TRUE(run.shown);
    // The splash's own length decides when the window comes.
    EXPECT_GT(run.shownAfterMs, 2300);
    EXPECT_LT(run.shownAfterMs, kLoadedMachineSlackMs + 3000);
    EXPECT_EQ(mMain.GetUserInterface().appTitle, "CI-Title");
    EXPECT_EQ(mMain.windowTitle(), "CI-Title");
    EXPECT_EQ(mMain.GetUserInterface().rights, "CI Holder");
    EXPECT_EQ(mMain.GetCloudSettings().key, 4242u);
    EXPECT_EQ(mMain.GetCloudSettings().crc, 6u);
    EXPECT_LE(run.worstLatenessMs, kBlockedGuiMs);
}

TEST_F(StartupTest, WithNoAddressTheBuiltInDocumentConfiguresTheWindow) {
    const StartupRun run = RunStartup(mMain, 30s);
    ASSERT_TRUE(run.shown);
    EXPECT_LT(run.shownAfterMs, kLoadedMachineSlackMs + 3000);
    EXPECT_EQ(mMain.GetUserInterface(), BuiltInUserInterface());
    EXPECT_EQ(mMain.GetCloudSettings(), BuiltInCloudSettings());
    EXPECT_TRUE(mMain.windowTitle().startsWith("Tonvane")) << mMain.windowTitle().toStdString();
}

// The one fetch gives up on its 10 s limit, whether the service is silent or trickles;
// meanwhile the splash waits on its last frame and the GUI thread keeps running.
struct SlowService {
    const char* name;
    bool silent;  // else: trickles a byte every two seconds
};

void PrintTo(const SlowService& s, std::ostream* os) { *os << s.name; }

class SlowServiceTest : public StartupTest, public ::testing::WithParamInterface<SlowService> {};

TEST_P(SlowServiceTest, TheWindowStillAppearsWithinTheDeadlinesAndTheGuiNeverStalls) {
    ASSERT_TRUE(StartServer());
    ServeFrom(GetParam().silent ? mServer.SilentUrl() : mServer.Url("trickle"));
    const StartupRun run = RunStartup(mMain, 50s);
    ASSERT_TRUE(run.shown);
    EXPECT_GT(run.shownAfterMs, 9000);  // the fetch, not the splash, took the time
    EXPECT_LT(run.shownAfterMs, kLoadedMachineSlackMs + 10000);
    EXPECT_TRUE(run.splashFrozenWhileWaiting);
    EXPECT_TRUE(run.sawFrozenSplash);
    EXPECT_EQ(mMain.GetUserInterface(), BuiltInUserInterface());
    EXPECT_EQ(mMain.GetCloudSettings(), BuiltInCloudSettings());
    EXPECT_LE(run.worstLatenessMs, kBlockedGuiMs);
    EXPECT_GT(run.tickShare, 0.25);  // the GUI thread ran through the wait
}

INSTANTIATE_TEST_SUITE_P(Services, SlowServiceTest,
                         ::testing::Values(SlowService{"Silent", true},
                                           SlowService{"Trickling", false}),
                         [](const ::testing::TestParamInfo<SlowService>& info) {
                             return info.param.name;
                         });

// The hand-over configures the window once, however often the splash says it is done: a
// second configuration would replace the window's running animation thread.
TEST(HandOverTest, ConfiguresAndShowsTheWindowOnceAndAtOnceWhenStartupIsReady) {
    unsetenv("TONVANE_SETTINGS_URL");
    (void)ProcessingController::Instance().GetState();
    MainWindow main;
    SplashWindow splash;
    splash.show();
    LoadStartupSettings(&splash, &main);  // the built-in document, on this thread
    ASSERT_TRUE(IsStartupReady());

    OnSplashReadyToClose(&main, &splash);
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(main.GetUserInterface(), BuiltInUserInterface());

    main.hide();
    OnSplashReadyToClose(&main, &splash);
    ProcessEventsFor(100ms);
    EXPECT_FALSE(main.isVisible()) << "the window was handed over a second time";
}

// A start-up thread that fails, or one that cannot be started, ends the program with one
// line that says so, never with a bare terminate.
[[noreturn]] void FailInTheStartupThread() {
    StartDetachedThread("start-up", [] { throw std::runtime_error("no settings"); });
    for (;;) std::this_thread::sleep_for(10ms);  // the thread ends the program
}

[[noreturn]] void StartAThreadWithoutAddressSpace() {
    // Too little address space left for a thread's stack.
    std::ifstream status("/proc/self/status");
    std::string line;
    long sizeKiB = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) sizeKiB = std::atol(line.c_str() + 7);
    }
    const rlim_t bytes = rlim_t(sizeKiB + 1024) * 1024;
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    StartDetachedThread("splash delay", [] {});
    std::fprintf(stderr, "the thread started\n");
    std::_Exit(0);
}

TEST(DetachedThreadDeathTest, AnExceptionOutOfTheThreadEndsTheProgramWithOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FailInTheStartupThread(), ::testing::ExitedWithCode(1),
                "(^|\n)tonvane: the start-up thread failed: no settings\n$");
}

TEST(DetachedThreadDeathTest, AThreadThatCannotStartEndsTheProgramWithOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartAThreadWithoutAddressSpace(), ::testing::ExitedWithCode(1),
                "(^|\n)tonvane: cannot start the splash delay thread: .+\n$");
}

}  // namespace
}  // namespace tonvane::test
