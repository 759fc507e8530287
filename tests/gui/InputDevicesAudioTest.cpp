// The decoder source menu against the real device list of the test sound server.

#include "tests/audio/AudioTestSupport.h"
#include "GuiTestSupport.h"

#include "service/audio/MicrophoneSource.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <cmath>
#include <memory>

namespace tonvane::test {
namespace {

TEST(InputDevicesAudioTest, TheServersSourcesAreDecoderSources) {
    ASSERT_TRUE(SoundServerReady());
    MainWindow& window = MakeMainWindow();
    QStringList devices;
    const QList<QAction*> entries = window.mSelectASource->actions();
    for (int i = 1; i < entries.size(); ++i) devices << entries.at(i)->data().toString();
    EXPECT_TRUE(devices.contains(kOutSource)) << devices.join(", ").toStdString();
    EXPECT_TRUE(devices.contains(kAltSource)) << devices.join(", ").toStdString();
    EXPECT_FALSE(devices.contains(QString()));
    QStringList sorted = devices;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(devices, sorted);
    EXPECT_EQ(devices.removeDuplicates(), 0);
    ASSERT_GT(entries.size(), 1);
    EXPECT_TRUE(entries.at(1)->isChecked());
    EXPECT_EQ(window.GetSelectedMicrophone(), devices.first().toStdWString());
}

// Amplitude of the frequency component in the loudest block of a tenth of a second.
double LoudestAmplitudeAt(const std::vector<float>& samples, int rate, double frequency) {
    const std::size_t block = static_cast<std::size_t>(rate / 10);
    const double w = 2.0 * M_PI * frequency / rate;
    double loudest = 0.0;
    for (std::size_t first = 0; first + block <= samples.size(); first += block) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < block; ++i) {
            re += samples[first + i] * std::cos(w * static_cast<double>(i));
            im -= samples[first + i] * std::sin(w * static_cast<double>(i));
        }
        loudest = std::max(loudest, 2.0 * std::hypot(re, im) / static_cast<double>(block));
    }
    return loudest;
}

// Every input the window offers hears what is played, high frequencies included: a 10 kHz
// tone played into the server's sinks arrives in the samples a live decode of the window
// takes from that input, at the decoder's working rate. (Recording at a device's own
// lowest rate would lose everything above a few kHz.)
TEST(InputDevicesAudioTest, EveryOfferedSourceDeliversA10kHzTone) {
    ASSERT_TRUE(SoundServerReady());
    MainWindow& window = MakeMainWindow();
    const DecodingInfo request = window.GetDecodingInfo(L"", true);
    const int rate = static_cast<int>(request.sampleRate);
    ASSERT_GE(rate, 32000);

    struct Capture {
        QString name;
        SampleCollector collector;
        std::unique_ptr<MicrophoneSource> microphone;
    };
    std::vector<std::unique_ptr<Capture>> captures;
    const QList<QAction*> entries = window.mSelectASource->actions();
    for (int i = 1; i < entries.size(); ++i) {
        auto capture = std::make_unique<Capture>();
        capture->name = entries.at(i)->data().toString();
        capture->microphone =
            std::make_unique<MicrophoneSource>(&capture->collector, &SampleCollector::Sink);
        capture->microphone->Open(capture->name.toStdWString(), rate, 1);
        capture->microphone->Start(nullptr);
        captures.push_back(std::move(capture));
    }
    ASSERT_FALSE(captures.empty());
    for (const auto& capture : captures) {
        EXPECT_TRUE(WaitFor([&] { return capture->collector.Count() > 0; }, kDeviceWait))
            << "no samples from " << capture->name.toStdString() << ": "
            << capture->microphone->Failure();
    }

    const double amplitude = 0.5;
    std::vector<std::int16_t> tone(2 * kDeviceRate);  // one second, stereo
    for (std::size_t f = 0; f < tone.size() / 2; ++f) {
        const double s = amplitude * std::sin(2.0 * M_PI * 10000.0 * f / kDeviceRate);
        tone[2 * f] = tone[2 * f + 1] = static_cast<std::int16_t>(std::lround(s * 32767.0));
    }
    for (const QString& sink : {kOutSink, kAltSink}) PlayWithPaplay(tone, sink);
    // A device may hand its samples over late; each capture runs until it has heard the
    // tone or the time is up.
    const auto heard = [&](const Capture& capture) {
        return LoudestAmplitudeAt(capture.collector.Samples(), rate, 10000.0) > 0.6 * amplitude;
    };
    const auto end = std::chrono::steady_clock::now() + kDeviceWait;
    for (const auto& capture : captures) {
        while (!heard(*capture) && std::chrono::steady_clock::now() < end) SleepMs(250);
        capture->microphone->Stop(nullptr);
        EXPECT_TRUE(heard(*capture)) << capture->name.toStdString() << " ("
                                     << capture->collector.Count() << " samples)";
    }
}

}  // namespace
}  // namespace tonvane::test
