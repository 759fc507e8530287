// Live jobs on the devices of the private sound server: decoding what is played into a
// sink, and real-time encoding from a source into another sink or into a WAV file.

#include "tests/audio/AudioTestSupport.h"
#include "tests/service/JobTest.h"
#include "tests/service/WavFixtures.h"

#include <thread>

using namespace tonvane;
using namespace tonvane::test;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kCode = 7;
constexpr std::uint32_t kLiveKey = 4321;

class LiveJobTest : public JobTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(SoundServerReady());
        JobTest::SetUp();
    }
    // Inputs and outputs are device names or UTF-8 paths.
    EncodingInfo Encoding(const QString& input, const QString& output) {
        return Reported(EncodingRequest(1, {input.toStdString()}, {output.toStdString()}, kRate,
                                        {std::to_string(kCode)}, kLiveKey));
    }
    // Each decode reports to a recorder of its own, apart from the encodes' messages.
    DecodingInfo Decoding(const QString& source, bool isFile, JobRecorder& recorder) {
        return Reported(DecodingRequest(1, source.toStdString(), isFile, kRate, kLiveKey),
                        recorder);
    }
    static QString Path(const std::string& path) { return QString::fromStdString(path); }
    // Marks a stereo noise file through a file job and returns its samples.
    std::vector<std::int16_t> MarkedSignal(double seconds) {
        WriteWav16(PathOf("plain.wav"), kRate, 2,
                   Noise(static_cast<std::size_t>(kRate * seconds) * 2, 3));
        ProcessingController::Instance().StartEncoding(
            Encoding(Path(PathOf("plain.wav")), Path(PathOf("marked.wav"))));
        EXPECT_TRUE(mRecorder.WaitFinished(++mFinished));
        return ReadWav(PathOf("marked.wav")).samples;
    }
    // Decodes a file through the controller; returns the codes of its detections.
    std::vector<std::uint32_t> DecodeFile(const std::string& path) {
        JobRecorder decoder;
        ProcessingController::Instance().StartProcessing(Decoding(Path(path), true, decoder));
        EXPECT_TRUE(decoder.WaitFinished());
        return DetectedCodes(decoder);
    }
    static std::vector<std::uint32_t> DetectedCodes(JobRecorder& recorder) {
        std::vector<std::uint32_t> codes;
        for (const Report& r : recorder.Reports())
            if (r.kind == EngineEventKind::Detection) codes.push_back(r.code);
        return codes;
    }
    static bool AllAre(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
        if (codes.empty()) return false;
        for (std::uint32_t c : codes)
            if (c != code) return false;
        return true;
    }

    int mFinished = 0;
};

TEST_F(LiveJobTest, ALiveDecodeFindsThePlayedCodeAndLeavesNoSamplesToTheNextJob) {
    const std::vector<std::int16_t> marked = MarkedSignal(6.0);
    ASSERT_FALSE(marked.empty());
    JobRecorder live;
    ProcessingController::Instance().StartProcessing(
        Decoding(kOutSource, false, live));
    PlayWithPaplay(marked, kOutSink);
    ASSERT_TRUE(live.WaitReport([](const Report& r) { return r.kind == EngineEventKind::Detection; },
                                std::chrono::seconds(5)));
    EXPECT_TRUE(AllAre(DetectedCodes(live), kCode))
        << ::testing::PrintToString(DetectedCodes(live));

    // Stop while the source still delivers: the next job sees none of its samples.
    const std::vector<std::int16_t> more = Noise(kRate * 2 * 2, 4);
    std::thread player([&] { PlayWithPaplay(more, kOutSink); });
    SleepMs(500);
    ProcessingController::Instance().StopProcessing();
    EXPECT_TRUE(live.WaitFinished());
    const std::vector<std::int16_t> shortFile = Noise(kRate / 2 * 2, 5);
    WriteWav16(PathOf("short.wav"), kRate, 2, shortFile);
    ProcessingController::Instance().StartEncoding(
        Encoding(Path(PathOf("short.wav")), Path(PathOf("short-out.wav"))));
    EXPECT_TRUE(mRecorder.WaitFinished(++mFinished));
    player.join();
    EXPECT_EQ(ReadWav(PathOf("short-out.wav")).dataSize, shortFile.size() * 2);
}

TEST_F(LiveJobTest, RealTimeEncodingIntoASinkCarriesTheCode) {
    EncodingInfo request = Encoding(kOutSource, kAltSink);
    request.realTime = true;
    request.outputIsDevice = true;
    ProcessingController::Instance().StartEncoding(request);
    Parec recorder(kAltSource);
    PlayWithPaplay(Noise(kRate * 6 * 2, 9), kOutSink);
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(++mFinished));
    const std::vector<std::int16_t> recorded = recorder.Stop();
    ASSERT_GT(recorded.size(), kRate * 2u * 2u);
    WriteWav16(PathOf("recorded.wav"), kRate, 2, recorded);
    const auto found = DecodeFile(PathOf("recorded.wav"));
    EXPECT_TRUE(AllAre(found, kCode)) << ::testing::PrintToString(found);
}

TEST_F(LiveJobTest, RealTimeEncodingIntoAFileCarriesTheCode) {
    EncodingInfo request =
        Encoding(kOutSource, Path(PathOf("live.wav")));
    request.realTime = true;
    ProcessingController::Instance().StartEncoding(request);
    PlayWithPaplay(Noise(kRate * 6 * 2, 11), kOutSink);
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(++mFinished));

    const WavInfo live = ReadWav(PathOf("live.wav"));
    ASSERT_TRUE(live.valid);
    EXPECT_EQ(live.formatTag, 1);
    EXPECT_EQ(live.bitsPerSample, 16);
    EXPECT_EQ(live.channels, 2);
    EXPECT_EQ(live.sampleRate, kRate);
    EXPECT_EQ(live.dataSize + 44, live.fileSize);
    EXPECT_EQ(live.riffSize + 8, live.fileSize);
    EXPECT_GT(live.dataSize, kRate * 4u * 2u);
    EXPECT_TRUE(AllAre(DecodeFile(PathOf("live.wav")), kCode));
}

TEST_F(LiveJobTest, StartingAJobWhileALiveJobRunsStopsTheLiveJobFirst) {
    MarkedSignal(4.0);
    EncodingInfo live = Encoding(kOutSource, kAltSink);
    live.realTime = true;
    live.outputIsDevice = true;
    ProcessingController::Instance().StartEncoding(live);
    SleepMs(300);
    // A live job never ends by itself; the new start must not wait for it.
    const auto found = DecodeFile(PathOf("marked.wav"));
    EXPECT_TRUE(AllAre(found, kCode)) << ::testing::PrintToString(found);
    EXPECT_EQ(mRecorder.States(), (std::vector<ProcessingState>{kStarted, kFinished, kStarted, kFinished}));
}

}  // namespace
