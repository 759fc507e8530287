// Speaker playback on the test server's real output devices, checked by recording the
// sinks' monitors with parec.

#include "AudioTestSupport.h"

#include "service/audio/AudioOutput.h"

#include <cmath>
#include <limits>
#include <memory>

namespace tonvane::test {
namespace {

std::size_t NonZero(const std::vector<std::int16_t>& recording) {
    std::size_t n = 0;
    for (std::int16_t s : recording) n += s != 0;
    return n;
}

TEST(FloatToPcm16, ConvertsClipsAndZeroesNonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {1.0f, 32767},        {-1.0f, -32768},      {0.5f, 16384},   {-0.00001f, -1},
        {0.0f, 0},            {2.0f, 32767},        {-3.0f, -32768}, {100.0f / 32768, 100},
        {-100.0f / 32768, -100}, {-1.5f / 32768, -2}, {inf, 0},       {-inf, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToPcm16(c.in), c.out) << "input " << c.in;
}

// Where the samples must arrive (and must not) for each device name.
struct Route {
    const char* device;
    QString heard;   // sink whose monitor must hold the signal
    QString silent;  // sink whose monitor must stay silent
};

class PlaybackRouteTest : public ::testing::TestWithParam<Route> {};

const char* RouteName(std::size_t index) {
    static const char* const names[] = {"Default", "Second", "Unknown", "AlsaDefault",
                                        "AlsaPulse"};
    return names[index];
}

TEST_P(PlaybackRouteTest, ArrivesCompleteAndInOrderOnTheChosenDevice) {
    ASSERT_TRUE(SoundServerReady());
    const std::vector<std::int16_t> signal = MakeTestSignal();
    Parec heard(GetParam().heard + QStringLiteral(".monitor"));
    Parec silent(GetParam().silent + QStringLiteral(".monitor"));
    PlayWithSpeakers(signal, QString::fromLatin1(GetParam().device), heard);
    const std::vector<std::int16_t> recording = heard.Stop();
    const std::vector<std::int16_t> other = silent.Stop();
    EXPECT_EQ(MatchingFrames(recording, signal), SignalFrames(signal));
    EXPECT_EQ(NonZero(other), 0u) << "the signal also reached " << GetParam().silent.toStdString();
}

// ALSA's "default" and "pulse" lead to the sound server's default sink: they are played
// to through the server itself, not through ALSA's pulse plugin.
INSTANTIATE_TEST_SUITE_P(
    Devices, PlaybackRouteTest,
    ::testing::Values(Route{"tonvane_out", kOutSink, kAltSink},
                      Route{"tonvane_alt", kAltSink, kOutSink},
                      // A name no output device has plays on the default one.
                      Route{"no such device", kOutSink, kAltSink},
                      Route{"default", kOutSink, kAltSink}, Route{"pulse", kOutSink, kAltSink}),
    [](const auto& info) { return std::string(RouteName(info.index)); });

TEST(PlaybackQueue, KeepsOnlyTheNewestTwoSecondsWhenTheDeviceFallsBehind) {
    ASSERT_TRUE(SoundServerReady());
    const std::vector<std::int16_t> signal = MakeTestSignal();  // exactly 2 s
    ASSERT_EQ(signal.size(), std::size_t(2 * 2 * kDeviceRate));

    // 3 s of a loud tone, then 2 s: a silent lead-in and the start of the signal.
    const std::vector<std::int16_t> newest(signal.begin(), signal.end() - 2 * kLeadInFrames);
    std::vector<float> block(3 * 2 * kDeviceRate, 0.7f);
    block.resize(block.size() + 2 * kLeadInFrames, 0.0f);
    for (std::int16_t s : newest) block.push_back(s / 32768.0f);

    // Not started: the queue alone.
    AudioOutput idle(QStringLiteral("tonvane_out"), kDeviceRate, 2);
    idle.Write(block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(idle.QueuedSamples(), std::size_t(AudioOutput::kMaxQueuedSeconds * 2 * kDeviceRate));
    idle.Write(block.data(), 3);  // an odd count: whole frames are dropped
    EXPECT_EQ(idle.QueuedSamples() % 2, 1u);
    EXPECT_LE(idle.QueuedSamples(), std::size_t(AudioOutput::kMaxQueuedSeconds * 2 * kDeviceRate));

    // Playing: one write of 5 s at once plays only its newest 2 s, which is the signal.
    Parec parec(kOutSink + QStringLiteral(".monitor"));
    AudioOutput speakers(kOutSink, kDeviceRate, 2);
    speakers.StartPlayback();
    ASSERT_TRUE(WaitUntilPlaying(speakers));
    speakers.Write(block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(WaitUntilHeard(parec, newest));
    speakers.StopPlayback();
    const std::vector<std::int16_t> recording = parec.Stop();
    EXPECT_EQ(MatchingFrames(recording, newest), SignalFrames(newest));
    const std::int16_t tone = FloatToPcm16(0.7f);
    std::size_t toneSamples = 0;
    for (std::int16_t s : recording) toneSamples += s == tone;
    EXPECT_LT(toneSamples, 10u) << "the oldest samples were played";
}

TEST(PlaybackLifecycle, StopTwiceStartAfterStopIdleAndDestroyWhilePlaying) {
    ASSERT_TRUE(SoundServerReady());
    const std::vector<std::int16_t> signal = MakeTestSignal();
    const std::vector<float> leadIn(2 * kLeadInFrames, 0.0f);
    std::vector<float> floats;
    for (std::int16_t s : signal) floats.push_back(s / 32768.0f);

    Parec parec(kOutSink + QStringLiteral(".monitor"));
    auto speakers = std::make_unique<AudioOutput>(kOutSink, kDeviceRate, 2);
    speakers->StartPlayback();
    ASSERT_TRUE(WaitUntilPlaying(*speakers));
    speakers->StopPlayback();
    speakers->StopPlayback();
    speakers->StartPlayback();  // right after a stop: waits for the old run, plays again
    speakers->StartPlayback();  // already playing: nothing
    ASSERT_TRUE(WaitUntilPlaying(*speakers));
    // Nothing queued for well past the time a device that takes nothing is given: idle,
    // not stalled (a job may have nothing to play for a while), and it goes on playing.
    EXPECT_FALSE(WaitFor([&] { return !speakers->Failure().empty(); }, std::chrono::seconds(6)))
        << speakers->Failure();
    speakers->Write(leadIn.data(), static_cast<int>(leadIn.size()));
    ASSERT_TRUE(WaitUntilDrained(*speakers));
    speakers->Write(floats.data(), static_cast<int>(floats.size()));
    EXPECT_TRUE(WaitUntilHeard(parec, signal));
    EXPECT_EQ(speakers->Failure(), "");
    // Destroyed while playing, with samples queued: stops, waits and drops them.
    speakers->Write(floats.data(), static_cast<int>(floats.size()));
    speakers.reset();
    const std::vector<std::int16_t> recording = parec.Stop();
    EXPECT_EQ(MatchingFrames(recording, signal), SignalFrames(signal));
}

}  // namespace
}  // namespace tonvane::test
