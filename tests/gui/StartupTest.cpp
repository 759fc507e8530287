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
#include <QMovie>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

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
// of a tick is how long the thread was kept from its events.
class GuiThreadWatch {
public:
    GuiThreadWatch() {
        mTimer.setInterval(5);
        mTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { Tick(); });
        mClock.start();
        mTimer.start();
    }
    qint64 WorstLatenessMs() const { return mWorst; }
    int TicksWhileWaiting() const { return mTicks; }

private:
    void Tick() {
        const qint64 now = mClock.elapsed();
        // A gap counts when it began during the wait, even if the wait ended inside it.
        if (mWaitingAtLastTick) {
            mWorst = std::max(mWorst, now - mLastTick - 5);
            ++mTicks;
        }
        mLastTick = now;
        mWaitingAtLastTick = !IsStartupReady();
    }

    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastTick = 0;
    qint64 mWorst = 0;
    int mTicks = 0;
    bool mWaitingAtLastTick = true;
};

struct StartupRun {
    bool shown = false;
    qint64 shownAfterMs = 0;
    qint64 worstLatenessMs = 0;
    int ticksWhileWaiting = 0;
    bool splashFrozenWhileWaiting = true;
};

// Runs the start-up as main() does and waits for the main window.
StartupRun RunStartup(MainWindow& main, std::chrono::milliseconds deadline) {
    (void)ProcessingController::Instance().GetState();
    StartupRun run;
    QElapsedTimer clock;
    clock.start();
    GuiThreadWatch watch;
    SplashWindow splash;
    splash.show();
    StartStartup(splash, main);
    QMovie* movie = splash.findChild<QMovie*>();
    run.shown = WaitUntil(
        [&] {
            // Once the animation has ended and the settings are still on their way, the
            // splash stays on its last frame.
            if (!IsStartupReady() && movie->state() == QMovie::NotRunning && splash.isVisible() &&
                movie->currentFrameNumber() != movie->frameCount() - 1) {
                run.splashFrozenWhileWaiting = false;
            }
            return main.isVisible();
        },
        deadline);
    run.shownAfterMs = clock.elapsed();
    run.worstLatenessMs = watch.WorstLatenessMs();
    run.ticksWhileWaiting = watch.TicksWhileWaiting();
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
}

// Both fetches give up on their own time limits (silence: 10 s and 4 s; a trickle: 10 s
// each); meanwhile the splash waits on its last frame and the GUI thread keeps running.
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
    EXPECT_GT(run.shownAfterMs, 12000);  // the fetches, not the splash, took the time
    EXPECT_LT(run.shownAfterMs, kLoadedMachineSlackMs + 24000);
    EXPECT_TRUE(run.splashFrozenWhileWaiting);
    EXPECT_EQ(mMain.GetUserInterface(), BuiltInUserInterface());
    EXPECT_EQ(mMain.GetCloudSettings(), BuiltInCloudSettings());
    EXPECT_LE(run.worstLatenessMs, kBlockedGuiMs);
    EXPECT_GT(run.ticksWhileWaiting, 200);  // the watch really ran through the wait
}

INSTANTIATE_TEST_SUITE_P(Services, SlowServiceTest,
                         ::testing::Values(SlowService{"Silent", true},
                                           SlowService{"Trickling", false}),
                         [](const ::testing::TestParamInfo<SlowService>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace tonvane::test
