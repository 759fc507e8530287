// The sound server ends during a capture and comes back: the capture ends with a reason
// and no crash, and a capture of the same device in the same process works again once the
// server lists it again.

#include "AudioTestSupport.h"

#include "service/audio/MicrophoneSource.h"

#include <QAudioDeviceInfo>

#include <algorithm>
#include <cstdio>

namespace tonvane::test {
namespace {

bool Listed(const QString& name) {
    const auto inputs = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    return std::any_of(inputs.begin(), inputs.end(),
                       [&](const QAudioDeviceInfo& d) { return d.deviceName() == name; });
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

}  // namespace
}  // namespace tonvane::test
