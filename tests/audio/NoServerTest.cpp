// A machine with no sound server: opening, starting, writing to and stopping the
// devices neither crashes nor hangs (the watchdog in the test main catches a hang).

#include "AudioTestSupport.h"

#include "service/audio/AudioOutput.h"
#include "service/audio/MicrophoneSource.h"
#include "service/audio/SpeakersSource.h"

#include <QAudioDeviceInfo>

namespace tonvane::test {
namespace {

TEST(NoSoundServer, DevicesStartAndStopWithoutCrashOrHang) {
    ASSERT_FALSE(SoundServerReady()) << "a sound server is reachable";

    SampleCollector collector;
    {
        MicrophoneSource microphone(&collector, &SampleCollector::Sink);
        microphone.Open(kOutSource.toStdWString(), 16000, 1);
        microphone.Start(nullptr);
        SleepMs(300);
        microphone.Stop(nullptr);
        microphone.Stop(nullptr);
        microphone.Start(nullptr);
        SleepMs(100);
    }  // destroyed while "running"
    EXPECT_EQ(collector.Count(), 0u);

    std::vector<float> second(2 * kDeviceRate, 0.25f);
    {
        SpeakersSource speakers;
        speakers.Open(kOutSink.toStdWString(), kDeviceRate, 2);
        speakers.Start(nullptr);
        for (int i = 0; i < 3; ++i) speakers.Write(second.data(), static_cast<int>(second.size()));
        SleepMs(300);
        speakers.Stop(nullptr);  // with samples queued and no device to write them to
        speakers.Start(nullptr);
        speakers.Write(second.data(), static_cast<int>(second.size()));
        SleepMs(100);
    }

    // With nothing to play on, the queue still stays bounded.
    AudioOutput output(kOutSink, kDeviceRate, 2);
    output.StartPlayback();
    SleepMs(200);
    for (int i = 0; i < 5; ++i) output.Write(second.data(), static_cast<int>(second.size()));
    EXPECT_LE(output.QueuedSamples(), std::size_t(AudioOutput::kMaxQueuedSeconds * 2 * kDeviceRate));
    output.StopPlayback();
}

}  // namespace
}  // namespace tonvane::test
