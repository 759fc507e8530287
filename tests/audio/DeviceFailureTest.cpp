// Devices that stop answering or leave: a stop never waits on a device for more than a
// moment, and a capture or playback whose device hangs or goes away ends with a reason
// that names it.

#include "AudioTestSupport.h"

#include "service/audio/AudioOutput.h"
#include "service/audio/AudioRecorder.h"
#include "service/audio/DeviceThread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tonvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every stop ends within this, whatever the device does.
constexpr auto kStopWithin = 2s;

template <typename Action>
std::chrono::milliseconds Timed(Action action) {
    const Clock::time_point start = Clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A capture or a playback on a device of the test server, driven alike.
class LiveDevice {
public:
    virtual ~LiveDevice() = default;
    // Started and running: samples arrive, or the device takes them.
    virtual ::testing::AssertionResult StartRunning() = 0;
    // What a running job does meanwhile: a playback is given more samples.
    virtual void Feed() {}
    virtual void Stop() = 0;
    virtual std::string Failure() const = 0;
};

class Playback : public LiveDevice {
public:
    explicit Playback(const QString& name) : mOutput(name, kDeviceRate, 2) {}
    ::testing::AssertionResult StartRunning() override {
        mOutput.StartPlayback();
        return WaitUntilPlaying(mOutput);
    }
    void Feed() override {
        const std::vector<float> tenth(2 * kDeviceRate / 10, 0.1f);
        mOutput.Write(tenth.data(), static_cast<int>(tenth.size()));
    }
    void Stop() override { mOutput.StopPlayback(); }
    std::string Failure() const override { return mOutput.Failure(); }

private:
    AudioOutput mOutput;
};

class Capture : public LiveDevice {
public:
    explicit Capture(const QString& name)
        : mRecorder(name, &SampleCollector::Sink, 16000, 1, &mCollector) {}
    ::testing::AssertionResult StartRunning() override {
        mRecorder.StartCapture();
        if (WaitFor([&] { return mCollector.Count() > 0; }, kDeviceWait))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no samples; " << mRecorder.Failure();
    }
    void Stop() override { mRecorder.StopCapture(); }
    std::string Failure() const override { return mRecorder.Failure(); }
    std::size_t Count() const { return mCollector.Count(); }

private:
    SampleCollector mCollector;
    AudioRecorder mRecorder;
};

struct DeviceCase {
    const char* label;
    bool playback;
    QString name;
    std::string words;  // how its lines name it
};

std::unique_ptr<LiveDevice> Make(const DeviceCase& c) {
    if (c.playback) return std::make_unique<Playback>(c.name);
    return std::make_unique<Capture>(c.name);
}

class HangingServerTest : public ::testing::TestWithParam<DeviceCase> {};

// A stop while the server hangs returns at once and is no failure; a device left hanging
// with a job going on ends by itself as stopped working, and its stop returns at once too.
TEST_P(HangingServerTest, StopsReturnAtOnceAndAHangIsSaid) {
    ASSERT_TRUE(SoundServerReady());
    const DeviceCase& c = GetParam();
    {
        std::unique_ptr<LiveDevice> device = Make(c);
        ASSERT_TRUE(device->StartRunning());
        SuspendedSoundServer suspended;
        ASSERT_TRUE(suspended);
        device->Feed();
        SleepMs(300);
        EXPECT_LT(Timed([&] { device->Stop(); }), kStopWithin);
        EXPECT_EQ(device->Failure(), "");
    }
    {
        std::unique_ptr<LiveDevice> device = Make(c);
        ASSERT_TRUE(device->StartRunning());
        SuspendedSoundServer suspended;
        ASSERT_TRUE(suspended);
        EXPECT_TRUE(WaitFor([&] {
            device->Feed();
            return !device->Failure().empty();
        }, kDeviceWait, 100ms));
        EXPECT_EQ(device->Failure(), c.words + " stopped working");
        EXPECT_LT(Timed([&] { device->Stop(); }), kStopWithin);
        // Destroyed while the server still hangs.
        EXPECT_LT(Timed([&] { device.reset(); }), kStopWithin);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, HangingServerTest,
    ::testing::Values(DeviceCase{"PlaybackToASink", true, kOutSink, "the output device tonvane_out"},
                      DeviceCase{"PlaybackToDefault", true, QStringLiteral("default"),
                                 "the output device default"},
                      DeviceCase{"CaptureFromASource", false, kOutSource,
                                 "the input device tonvane_in"},
                      DeviceCase{"CaptureFromDefault", false, QStringLiteral("default"),
                                 "the input device default"}),
    [](const auto& info) { return std::string(info.param.label); });

// A device removed from the sound server ends what runs on it: the server ends the
// stream, as the device's capture or playback is never moved to another device.
class LeavingDeviceTest : public ::testing::TestWithParam<bool> {};

TEST_P(LeavingDeviceTest, EndsWhatRunsOnItWithAReason) {
    ASSERT_TRUE(SoundServerReady());
    LoadedModule plugged(NullSink(QStringLiteral("tonvane_gone")));
    ASSERT_TRUE(plugged);
    const bool playback = GetParam();
    const DeviceCase c{"", playback,
                       playback ? QStringLiteral("tonvane_gone") : QStringLiteral("tonvane_gone.monitor"),
                       playback ? "the output device tonvane_gone" : "the input device tonvane_gone.monitor"};
    std::unique_ptr<LiveDevice> device = Make(c);
    ASSERT_TRUE(device->StartRunning());
    plugged.Unload();
    EXPECT_TRUE(WaitFor([&] {
        device->Feed();
        return !device->Failure().empty();
    }, kDeviceWait, 100ms));
    EXPECT_EQ(device->Failure(), c.words + " stopped working");
}

INSTANTIATE_TEST_SUITE_P(Devices, LeavingDeviceTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Playback" : "Capture"); });

// A device call that never returns: the stop gives up on the thread within its limit, says
// so, and nothing the thread hands over afterwards reaches its owner.
TEST(DeviceThread, AStopLeavesAThreadStuckInTheDeviceBehind) {
    struct Stuck {
        std::mutex lock;
        std::condition_variable wake;
        bool inside = false;
        bool released = false;
    };
    auto stuck = std::make_shared<Stuck>();
    auto delivered = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    DeviceThread thread("the output device stuck");
    thread.Start([stuck, delivered, ended](DeviceRun& run) {
        run.Deliver([&] { ++*delivered; });
        std::unique_lock<std::mutex> guard(stuck->lock);
        stuck->inside = true;
        stuck->wake.notify_all();
        stuck->wake.wait(guard, [&] { return stuck->released; });  // the device call
        guard.unlock();
        run.Deliver([&] { ++*delivered; });
        run.Fail("the output device stuck came back");
        *ended = true;
    });
    {
        std::unique_lock<std::mutex> guard(stuck->lock);
        ASSERT_TRUE(stuck->wake.wait_for(guard, kDeviceWait, [&] { return stuck->inside; }));
    }
    EXPECT_TRUE(thread.Running());
    const std::chrono::milliseconds took = Timed([&] { thread.Stop(); });
    EXPECT_GE(took, DeviceThread::kStopLimit - 50ms);
    EXPECT_LT(took, kStopWithin);
    EXPECT_EQ(thread.Failure(), "the output device stuck stopped answering");
    EXPECT_FALSE(thread.Running());
    {
        std::lock_guard<std::mutex> guard(stuck->lock);
        stuck->released = true;
    }
    stuck->wake.notify_all();
    ASSERT_TRUE(WaitFor([&] { return ended->load(); }, kDeviceWait));
    EXPECT_EQ(delivered->load(), 1);
    EXPECT_EQ(thread.Failure(), "the output device stuck stopped answering");
}

}  // namespace
}  // namespace tonvane::test
