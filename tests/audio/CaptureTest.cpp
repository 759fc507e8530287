// Microphone capture on the test server's real input devices: what is played into a
// sink arrives from its source at the requested rate and channel count, complete.

#include "AudioTestSupport.h"

#include "service/audio/AudioRecorder.h"
#include "service/audio/MicrophoneSource.h"

#include <QAudioFormat>

#include <cmath>
#include <cstdio>
#include <memory>

namespace tonvane::test {
namespace {

using namespace std::chrono_literals;

const double kToneRms = kToneAmplitude / std::sqrt(2.0);

struct Capture {
    int rate;
    int channels;
    SampleCollector collector;
    std::unique_ptr<MicrophoneSource> microphone;
};

// Opens and starts one capture per (rate, channels) on source and waits until all deliver.
std::vector<std::unique_ptr<Capture>> StartCaptures(
    const QString& source, const std::vector<std::pair<int, int>>& requests) {
    std::vector<std::unique_ptr<Capture>> captures;
    for (const auto& [rate, channels] : requests) {
        auto capture = std::make_unique<Capture>();
        capture->rate = rate;
        capture->channels = channels;
        capture->microphone =
            std::make_unique<MicrophoneSource>(&capture->collector, &SampleCollector::Sink);
        capture->microphone->Open(source.toStdWString(), rate, channels);
        capture->microphone->Start(nullptr);
        captures.push_back(std::move(capture));
    }
    for (auto& capture : captures) {
        EXPECT_TRUE(WaitFor([&] { return capture->collector.Count() > 0; }, kDeviceWait))
            << "no samples from " << source.toStdString() << " within " << kDeviceWait.count()
            << " s";
    }
    SleepMs(200);
    return captures;
}

// Waits until every capture holds the whole signal, then stops them all.
void StopOnceHeard(std::vector<std::unique_ptr<Capture>>& captures) {
    for (auto& capture : captures) {
        EXPECT_TRUE(WaitFor([&] {
            return AnalyseCapture(capture->collector.Samples(), capture->rate, capture->channels).found;
        }, kDeviceWait, 100ms)) << capture->rate << " Hz, " << capture->channels
                                << " channel(s): the signal not whole within "
                                << kDeviceWait.count() << " s";
    }
    for (auto& capture : captures) capture->microphone->Stop(nullptr);
}

enum class Player { Paplay, Speakers };

class CaptureTest : public ::testing::TestWithParam<Player> {};

// A player kept from the processor for longer than the sink's buffer lasts leaves the sink
// short of samples; on a loaded machine that can cut a piece out of the signal before any
// capture sees it. A recording of the sink's monitor tells; the captures are judged on a
// signal the sink played whole, so a cut one is played again.
constexpr int kPlayAttempts = 3;

TEST_P(CaptureTest, DeliversThePlayedSignalAtEveryRateAndChannelCount) {
    ASSERT_TRUE(SoundServerReady());
    const std::vector<std::int16_t> signal = MakeTestSignal();
    std::vector<std::unique_ptr<Capture>> captures;
    std::string cut;
    for (int attempt = 1; attempt <= kPlayAttempts && captures.empty(); ++attempt) {
        // 48000 Hz is the device's own rate: those samples pass unconverted.
        captures = StartCaptures(kOutSource, {{48000, 1}, {48000, 2}, {16000, 1},
                                              {16000, 2}, {44100, 1}, {44100, 2}});
        const Parec heard(kOutSink + QStringLiteral(".monitor"));
        ::testing::AssertionResult played = ::testing::AssertionSuccess();
        if (GetParam() == Player::Paplay) {
            // After half a second of silence: the sink may drop the first frames of a new
            // stream, more of them on a loaded machine.
            std::vector<std::int16_t> ledIn(2 * 5 * kLeadInFrames, 0);
            ledIn.insert(ledIn.end(), signal.begin(), signal.end());
            PlayWithPaplay(ledIn, kOutSink);
            played = WaitUntilHeard(heard, signal);
        } else {
            played = PlayOnSpeakers(signal, kOutSink, heard);
        }
        if (played) break;
        cut += std::string(cut.empty() ? "" : "; ") + played.message();
        std::fprintf(stderr, "attempt %d: the sink did not play the signal whole (%s)\n", attempt,
                     played.message());
        for (auto& capture : captures) capture->microphone->Stop(nullptr);
        captures.clear();
    }
    ASSERT_FALSE(captures.empty()) << "the sink did not play the signal whole in "
                                   << kPlayAttempts << " attempts: " << cut;
    StopOnceHeard(captures);

    for (auto& capture : captures) {
        SCOPED_TRACE(testing::Message() << capture->rate << " Hz, " << capture->channels
                                        << " channel(s)");
        const std::vector<float> samples = capture->collector.Samples();
        const SignalAnalysis a = AnalyseCapture(samples, capture->rate, capture->channels);
        ASSERT_TRUE(a.found) << samples.size() << " samples, signal not found";
        // The source mixes stereo down to mono as (left + right) / 2, right = left / 2.
        const double level = kToneRms * (capture->channels == 1 ? 0.75 : 1.0);
        EXPECT_NEAR(a.rms1000, level, 0.03 * level);
        EXPECT_NEAR(a.rms3000, level, 0.03 * level);
        EXPECT_NEAR(a.frequency1000, 1000, 15);
        EXPECT_NEAR(a.frequency3000, 3000, 30);
        if (capture->channels == 2) {
            EXPECT_NEAR(a.rightToLeft, 0.5, 0.02);
        }
        // A lost buffer would move the pulses after it by its length.
        EXPECT_EQ(a.markers, kMarkerCount);
        EXPECT_LE(a.worstSpacingError, 1.0);
        const double expected = capture->rate * capture->channels;
        EXPECT_NEAR(capture->collector.DeliveryRate(expected), expected, 0.1 * expected);
    }

    // At the device's own rate, stereo, the interleaved samples arrive unchanged.
    const std::vector<float> exact = captures[1]->collector.Samples();
    std::size_t first = 0;
    while (first < exact.size() && exact[first] == 0.0f) ++first;
    first -= first % 2;
    const std::size_t firstPlayed = 2;  // the tone starts at sin(0) = 0 in frame 0
    ASSERT_GE(exact.size() - first, signal.size() - firstPlayed);
    std::size_t mismatches = 0;
    for (std::size_t i = firstPlayed; i < signal.size(); ++i) {
        if (exact[first + i - firstPlayed] * 32768.0f != static_cast<float>(signal[i])) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Players, CaptureTest, ::testing::Values(Player::Paplay, Player::Speakers),
                         [](const auto& info) {
                             return info.param == Player::Paplay ? "Paplay" : "Speakers";
                         });

TEST(CaptureDevice, RecordsTheChosenSourceNotTheDefaultOne) {
    ASSERT_TRUE(SoundServerReady());
    auto captures = StartCaptures(kAltSource, {{16000, 1}});
    auto defaults = StartCaptures(kOutSource, {{16000, 1}});
    PlayWithPaplay(MakeTestSignal(), kAltSink);
    StopOnceHeard(captures);
    defaults[0]->microphone->Stop(nullptr);

    const SignalAnalysis chosen = AnalyseCapture(captures[0]->collector.Samples(), 16000, 1);
    EXPECT_TRUE(chosen.found);
    EXPECT_EQ(chosen.markers, kMarkerCount);
    const std::vector<float> other = defaults[0]->collector.Samples();
    ASSERT_FALSE(other.empty());
    float loudest = 0;
    for (float s : other) loudest = std::max(loudest, std::fabs(s));
    EXPECT_LT(loudest, 1e-3f) << "the default source heard the signal";
}

TEST(CaptureLifecycle, StopTwiceStartAfterStopReplaceAndDestroyWhileRunning) {
    ASSERT_TRUE(SoundServerReady());
    SampleCollector collector;
    auto microphone = std::make_unique<MicrophoneSource>(&collector, &SampleCollector::Sink);
    microphone->Open(kOutSource.toStdWString(), 16000, 1);
    microphone->Start(nullptr);
    ASSERT_TRUE(WaitFor([&] { return collector.Count() > 0; }, 3000ms));

    microphone->Stop(nullptr);
    microphone->Stop(nullptr);
    SleepMs(200);
    const std::size_t stopped = collector.Count();
    SleepMs(300);
    EXPECT_EQ(collector.Count(), stopped) << "samples after Stop";

    // Start right after Stop: a new capture on the same recorder.
    microphone->Stop(nullptr);
    microphone->Start(nullptr);
    microphone->Start(nullptr);  // already running: nothing
    EXPECT_TRUE(WaitFor([&] { return collector.Count() > stopped; }, 3000ms))
        << "no samples after Start following Stop";

    // Open while running stops the running capture; the new one waits for Start.
    microphone->Open(kOutSource.toStdWString(), 16000, 1);
    SleepMs(200);
    const std::size_t replaced = collector.Count();
    SleepMs(300);
    EXPECT_EQ(collector.Count(), replaced);

    microphone->Start(nullptr);
    EXPECT_TRUE(WaitFor([&] { return collector.Count() > replaced; }, 3000ms));
    microphone.reset();  // destroyed while capturing: stops and waits
    const std::size_t destroyed = collector.Count();
    SleepMs(200);
    EXPECT_EQ(collector.Count(), destroyed);
}

// Buffers the device could deliver in another layout or format than requested, and
// larger than the work arrays: every frame is converted, none dropped, and the sink
// gets the requested channel count.
TEST(CaptureConversion, UsesEveryFrameOfAnyBufferForTheRequestedChannels) {
    struct Case {
        int bufferRate, bufferChannels, targetRate, channels;
        QAudioFormat::SampleType type;
        int bits;
    };
    const Case cases[] = {
        {48000, 2, 16000, 1, QAudioFormat::SignedInt, 16},
        {48000, 1, 44100, 2, QAudioFormat::Float, 32},
        {44100, 2, 48000, 2, QAudioFormat::SignedInt, 32},
        {16000, 2, 16000, 2, QAudioFormat::UnSignedInt, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bufferRate << "x" << c.bufferChannels << " -> "
                                        << c.targetRate << "x" << c.channels << ", " << c.bits
                                        << " bits");
        // 3 s of a 1000 Hz tone at 0.5 in one buffer: more samples than the work arrays hold.
        const long frames = 3L * c.bufferRate;
        QAudioFormat format;
        format.setSampleRate(c.bufferRate);
        format.setChannelCount(c.bufferChannels);
        format.setSampleSize(c.bits);
        format.setSampleType(c.type);
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setByteOrder(QAudioFormat::LittleEndian);
        QByteArray bytes;
        for (long f = 0; f < frames; ++f) {
            const double x = 0.5 * std::sin(2 * std::acos(-1.0) * 1000.0 * f / c.bufferRate);
            for (int ch = 0; ch < c.bufferChannels; ++ch) {
                if (c.type == QAudioFormat::Float) {
                    const float v = static_cast<float>(x);
                    bytes.append(reinterpret_cast<const char*>(&v), 4);
                } else if (c.bits == 32) {
                    const std::int32_t v = static_cast<std::int32_t>(std::lround(x * 2147483647.0));
                    bytes.append(reinterpret_cast<const char*>(&v), 4);
                } else if (c.bits == 16) {
                    const std::int16_t v = static_cast<std::int16_t>(std::lround(x * 32767.0));
                    bytes.append(reinterpret_cast<const char*>(&v), 2);
                } else {
                    bytes.append(static_cast<char>(static_cast<unsigned char>(std::lround(128 + x * 127))));
                }
            }
        }
        SampleCollector collector;
        AudioRecorder recorder(QStringLiteral("unused"), &SampleCollector::Sink, c.targetRate,
                               c.channels, &collector);
        recorder.OnBufferProbed(QAudioBuffer(bytes, format));

        const std::vector<float> samples = collector.Samples();
        const double expectedFrames = 3.0 * c.targetRate;
        ASSERT_EQ(samples.size() % c.channels, 0u);
        const double gotFrames = double(samples.size()) / c.channels;
        // The converter holds back only its filter delay, since the input never ends.
        EXPECT_LE(gotFrames, expectedFrames + 1);
        EXPECT_GE(gotFrames, expectedFrames - 0.01 * c.targetRate);
        const SignalAnalysis a = AnalyseCapture(samples, c.targetRate, c.channels);
        ASSERT_TRUE(a.found);
        EXPECT_NEAR(a.frequency1000, 1000, 15);
        EXPECT_NEAR(a.rms1000, kToneRms, 0.02 * kToneRms);
        if (c.channels == 2) {
            EXPECT_NEAR(a.rightToLeft, 1.0, 0.01);
        }
    }
}

}  // namespace
}  // namespace tonvane::test
