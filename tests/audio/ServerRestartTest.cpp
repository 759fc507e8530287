// The sound server ends during a capture or a playback and comes back: each ends with a
// reason and no crash, and the same device works again in the same process once the
// server lists it again; a device the new server has that the old one had not is offered.

#include "AudioTestSupport.h"

#include "service/audio/AudioOutput.h"
#include "service/audio/DeviceRoutes.h"
#include "service/audio/MicrophoneSource.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace tonvane::test {
namespace {

bool Listed(const QString& name, DeviceDirection direction = DeviceDirection::Capture) {
    const std::vector<QString> names = DeviceNames(direction);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Each device in turn: one of the server's sources, and ALSA's devices that lead to the
// server (the window's first entry, "default", is one of them).
TEST(ServerRestart, ACaptureEndsWhenTheServerDiesAndCapturesAgainOnceItIsBack) {
    ASSERT_TRUE(SoundServerReady());
    for (const QString& name : {kOutSource, QStringLiteral("default"), QStringLiteral("pulse")}) {
        SCOPED_TRACE(name.toStdString());
        if (!Listed(name)) {
            ASSERT_NE(name, kOutSource);
            std::printf("%s is not listed here; not tried\n", qPrintable(name));
            continue;
        }
        SoundServerRestart restart;
        SampleCollector collector;
        MicrophoneSource microphone(&collector, &SampleCollector::Sink);
        microphone.Open(name.toStdWString(), 16000, 1);
        microphone.Start(nullptr);
        ASSERT_TRUE(WaitFor([&] { return collector.Count() > 0; }, kDeviceWait))
            << microphone.Failure();

        ASSERT_TRUE(KillSoundServer());
        EXPECT_TRUE(WaitFor([&] { return !microphone.Failure().empty(); }, kDeviceWait));
        EXPECT_EQ(microphone.Failure(),
                  "the input device " + name.toStdString() + " stopped working");
        microphone.Stop(nullptr);

        ASSERT_TRUE(restart.Restart());
        ASSERT_TRUE(WaitFor([&] { return Listed(name); }, kDeviceWait, std::chrono::milliseconds(200)));
        const std::size_t before = collector.Count();
        microphone.Open(name.toStdWString(), 16000, 1);
        microphone.Start(nullptr);
        EXPECT_TRUE(WaitFor([&] { return collector.Count() >= before + 16000; }, kDeviceWait))
            << collector.Count() - before << " samples after the restart; "
            << microphone.Failure();
        EXPECT_EQ(microphone.Failure(), "");
        microphone.Stop(nullptr);
    }
}

// Killed, or told to end: either way the playback says its device stopped working.
TEST(ServerRestart, APlaybackEndsWhenTheServerEndsAndPlaysAgainOnceItIsBack) {
    ASSERT_TRUE(SoundServerReady());
    const std::vector<std::int16_t> signal = MakeTestSignal();
    for (const int signalNumber : {SIGKILL, SIGTERM}) {
        for (const QString& name : {kOutSink, QStringLiteral("default")}) {
            SCOPED_TRACE(name.toStdString() + (signalNumber == SIGKILL ? ", killed" : ", ended"));
            SoundServerRestart restart;
            {
                AudioOutput speakers(name, kDeviceRate, 2);
                speakers.StartPlayback();
                ASSERT_TRUE(WaitUntilPlaying(speakers));
                ASSERT_TRUE(SignalSoundServer(signalNumber));
                const std::vector<float> tenth(2 * kDeviceRate / 10, 0.1f);
                EXPECT_TRUE(WaitFor([&] {
                    speakers.Write(tenth.data(), static_cast<int>(tenth.size()));
                    return !speakers.Failure().empty();
                }, kDeviceWait, std::chrono::milliseconds(100)));
                EXPECT_EQ(speakers.Failure(),
                          "the output device " + name.toStdString() + " stopped working");
            }
            ASSERT_TRUE(restart.Restart());
            ASSERT_TRUE(WaitFor([&] { return Listed(kOutSink, DeviceDirection::Playback); },
                                kDeviceWait, std::chrono::milliseconds(200)));
            Parec heard(kOutSink + QStringLiteral(".monitor"));
            PlayWithSpeakers(signal, name, heard);
            heard.Stop();
        }
    }
}

TEST(ServerRestart, ASinkLoadedAfterARestartIsOfferedAndPlays) {
    ASSERT_TRUE(SoundServerReady());
    SoundServerRestart restart;
    ASSERT_TRUE(restart.Restart());
    LoadedModule loaded(NullSink(QStringLiteral("tonvane_late")));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(Listed(QStringLiteral("tonvane_late"), DeviceDirection::Playback));
    EXPECT_TRUE(Listed(QStringLiteral("tonvane_late.monitor")));
    const std::vector<std::int16_t> signal = MakeTestSignal();
    Parec heard(QStringLiteral("tonvane_late.monitor"));
    PlayWithSpeakers(signal, QStringLiteral("tonvane_late"), heard);
    heard.Stop();
}

}  // namespace
}  // namespace tonvane::test
