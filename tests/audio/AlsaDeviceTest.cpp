// One of ALSA's own devices (ALSA's null plug-in, standing in for hardware; see the test
// main): offered, played to and recorded from through Qt's ALSA plug-in on the device's
// own thread, and stopped at once.

#include "AudioTestSupport.h"

#include "service/audio/AudioOutput.h"
#include "service/audio/AudioRecorder.h"
#include "service/audio/DeviceRoutes.h"

#include <algorithm>

namespace tonvane::test {
namespace {

using Clock = std::chrono::steady_clock;

const QString kAlsaDevice = QStringLiteral(TONVANE_ALSA_TEST_DEVICE);

template <typename Action>
bool EndsWithin(std::chrono::milliseconds limit, Action action) {
    const Clock::time_point start = Clock::now();
    action();
    return Clock::now() - start < limit;
}

TEST(AlsaDevice, IsOfferedAndReachedThroughAlsa) {
    for (const DeviceDirection direction : {DeviceDirection::Playback, DeviceDirection::Capture}) {
        const std::vector<QString> names = DeviceNames(direction);
        EXPECT_NE(std::find(names.begin(), names.end(), kAlsaDevice), names.end());
        const DeviceRoute route = RouteOf(kAlsaDevice, direction);
        EXPECT_FALSE(route.server);
        EXPECT_FALSE(route.alsaDevice.isNull());
    }
}

TEST(AlsaDevice, PlaysAndStopsAtOnce) {
    AudioOutput speakers(kAlsaDevice, kDeviceRate, 2);
    speakers.StartPlayback();
    ASSERT_TRUE(WaitUntilPlaying(speakers)) << speakers.Failure();
    const std::vector<float> second(2 * kDeviceRate, 0.25f);
    speakers.Write(second.data(), static_cast<int>(second.size()));
    EXPECT_TRUE(WaitUntilDrained(speakers));
    EXPECT_TRUE(WaitFor([&] { return speakers.Playing(); }, kDeviceWait));
    EXPECT_EQ(speakers.Failure(), "");
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(2), [&] { speakers.StopPlayback(); }));
    EXPECT_FALSE(speakers.Playing());
    EXPECT_EQ(speakers.Failure(), "");
}

TEST(AlsaDevice, RecordsAndStopsAtOnce) {
    SampleCollector collector;
    AudioRecorder recorder(kAlsaDevice, &SampleCollector::Sink, 16000, 1, &collector);
    recorder.StartCapture();
    EXPECT_TRUE(WaitFor([&] { return collector.Count() >= 16000; }, kDeviceWait))
        << collector.Count() << " samples; " << recorder.Failure();
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(2), [&] { recorder.StopCapture(); }));
    const std::size_t stopped = collector.Count();
    SleepMs(100);
    EXPECT_EQ(collector.Count(), stopped) << "samples after the stop";
    EXPECT_EQ(recorder.Failure(), "");
}

}  // namespace
}  // namespace tonvane::test
