// The decoder source menu against the real device list of the test sound server.

#include "tests/audio/AudioTestSupport.h"
#include "GuiTestSupport.h"

#include "service/audio/MicrophoneSource.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <QAudioDeviceInfo>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// One second of a 10 kHz tone, 48 kHz stereo.
std::vector<std::int16_t> Tone10kHz(double amplitude) {
    std::vector<std::int16_t> tone(2 * kDeviceRate);
    for (std::size_t f = 0; f < tone.size() / 2; ++f) {
        const double s = amplitude * std::sin(2.0 * M_PI * 10000.0 * f / kDeviceRate);
        tone[2 * f] = tone[2 * f + 1] = static_cast<std::int16_t>(std::lround(s * 32767.0));
    }
    return tone;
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
    const std::vector<std::int16_t> tone = Tone10kHz(amplitude);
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


// While the sound server cannot take new clients, it refuses their connections once its
// short queue of waiting ones is full, and ALSA's pulse device refuses every format then.
// A capture that starts in such a moment still records at the working rate once the
// server is back, high frequencies included, instead of at the device's preferred 8 kHz.
TEST(InputDevicesAudioTest, ACaptureStartedWhileTheServerRefusesClientsKeepsItsRate) {
    ASSERT_TRUE(SoundServerReady());
    const auto inputs = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    if (std::none_of(inputs.begin(), inputs.end(),
                     [](const QAudioDeviceInfo& d) { return d.deviceName() == "pulse"; }))
        GTEST_SKIP() << "ALSA lists no pulse device";
    QFile pidFile(qEnvironmentVariable("TONVANE_PULSE_DIR") + "/pid");
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << "the test server's pid file";
    const pid_t server = static_cast<pid_t>(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(server, 0);
    const QByteArray socketPath = qgetenv("PULSE_SERVER").mid(int(std::strlen("unix:")));

    // The server held, its queue filled: a connection now is refused at once.
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    std::vector<int> waiting;
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            waiting.push_back(fd);
        } else {
            refused = true;
            close(fd);
        }
    }
    const int rate = 48000;
    SampleCollector collector;
    MicrophoneSource microphone(&collector, &SampleCollector::Sink);
    microphone.Open(L"pulse", rate, 1);
    microphone.Start(nullptr);
    SleepMs(100);  // the capture's first check meets the refusal
    kill(server, SIGCONT);
    for (int fd : waiting) close(fd);
    ASSERT_TRUE(refused) << "the server's queue never filled";

    ASSERT_TRUE(WaitFor([&] { return collector.Count() > 0; }, kDeviceWait))
        << "no samples: " << microphone.Failure();
    const double amplitude = 0.5;
    const std::vector<std::int16_t> tone = Tone10kHz(amplitude);
    const auto heard = [&] {
        return LoudestAmplitudeAt(collector.Samples(), rate, 10000.0) > 0.6 * amplitude;
    };
    const auto end = std::chrono::steady_clock::now() + kDeviceWait;
    // Played until heard: a capture kept from the processor may lose a stretch of it.
    while (!heard() && std::chrono::steady_clock::now() < end) {
        PlayWithPaplay(tone, kOutSink);
        WaitFor(heard, std::chrono::seconds(2));
    }
    microphone.Stop(nullptr);
    EXPECT_TRUE(heard()) << "no 10 kHz tone in " << collector.Count() << " samples";
}

}  // namespace
}  // namespace tonvane::test
