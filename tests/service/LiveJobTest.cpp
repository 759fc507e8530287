// Live jobs on the devices of the private sound server: decoding what is played into a
// sink, and real-time encoding from a source into another sink or into a WAV file.

#include "tests/audio/AudioTestSupport.h"
#include "tests/service/JobRecorder.h"
#include "tests/service/WavFixtures.h"

#include "engine/CodeSchedule.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using namespace tonvane;
using namespace tonvane::test;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kCode = 7;

class LiveJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SoundServerReady());
        mDir = fs::temp_directory_path() /
               ("tonvane-livejobs-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mDir);
        ProcessingController::Instance().AddStateListener(JobRecorder::OnState);
    }
    void TearDown() override {
        ProcessingController::Instance().StopProcessing();
        ProcessingController::Instance().RemoveStateListener(JobRecorder::OnState);
        fs::remove_all(mDir);
    }
    std::string PathOf(const std::string& name) const { return (mDir / name).string(); }

    EncodingInfo Encoding(const std::wstring& input, const std::wstring& output) {
        EncodingInfo request;
        request.inputs = {input};
        request.outputs = {output};
        request.scheduleKinds = {static_cast<int>(ScheduleKind::SingleCode)};
        request.codeLists = {{std::to_string(kCode)}};
        request.scheme = 1;
        request.key = 4321;
        request.codeBase = 10;
        request.payload = 8;
        request.frameSize = 2048;
        request.sampleRate = kRate;
        request.bandwidthStart = 600;
        request.bandwidthEnd = 13000;
        request.crc = 4;
        request.watermarkAlpha = 1.5;
        request.context = mRecorder.Context();
        request.reportCallback = JobRecorder::OnReport;
        request.progressCallback = JobRecorder::OnProgress;
        return request;
    }
    // Each decode reports to a recorder of its own, apart from the encodes' messages.
    DecodingInfo Decoding(const std::wstring& source, bool isFile, JobRecorder& recorder) {
        DecodingInfo request;
        request.streamId = source;
        request.isFile = isFile;
        request.scheme = 1;
        request.pvalue = 0.001;
        request.key = 4321;
        request.codeBase = 10;
        request.payload = 8;
        request.frameSize = 2048;
        request.sampleRate = kRate;
        request.bandwidthStart = 600;
        request.bandwidthEnd = 13000;
        request.crc = 4;
        request.syncSecs = isFile ? 0 : 15;
        request.interval = isFile ? 0 : 1000;
        request.context = recorder.Context();
        request.detectedCallback = JobRecorder::OnReport;
        request.progressCallback = JobRecorder::OnProgress;
        return request;
    }
    // Marks a stereo noise file through a file job and returns its samples.
    std::vector<std::int16_t> MarkedSignal(double seconds) {
        WriteWav16(PathOf("plain.wav"), kRate, 2,
                   Noise(static_cast<std::size_t>(kRate * seconds) * 2, 3));
        ProcessingController::Instance().StartEncoding(Encoding(
            fs::path(PathOf("plain.wav")).wstring(), fs::path(PathOf("marked.wav")).wstring()));
        EXPECT_TRUE(mRecorder.WaitFinished(++mFinished));
        return ReadWav(PathOf("marked.wav")).samples;
    }
    // Decodes a file through the controller; returns the codes of its detections.
    std::vector<std::uint32_t> DecodeFile(const std::string& path) {
        JobRecorder decoder;
        ProcessingController::Instance().StartProcessing(
            Decoding(fs::path(path).wstring(), true, decoder));
        EXPECT_TRUE(decoder.WaitFinished());
        return DetectedCodes(decoder);
    }
    static std::vector<std::uint32_t> DetectedCodes(JobRecorder& recorder) {
        std::vector<std::uint32_t> codes;
        for (const Report& r : recorder.Reports())
            if (r.kind == 0) codes.push_back(r.code);
        return codes;
    }
    static bool AllAre(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
        if (codes.empty()) return false;
        for (std::uint32_t c : codes)
            if (c != code) return false;
        return true;
    }

    fs::path mDir;
    JobRecorder mRecorder;
    int mFinished = 0;
};

TEST_F(LiveJobTest, ALiveDecodeFindsThePlayedCodeAndLeavesNoSamplesToTheNextJob) {
    const std::vector<std::int16_t> marked = MarkedSignal(6.0);
    ASSERT_FALSE(marked.empty());
    JobRecorder live;
    ProcessingController::Instance().StartProcessing(
        Decoding(kOutSource.toStdWString(), false, live));
    PlayWithPaplay(marked, kOutSink);
    ASSERT_TRUE(live.WaitReport([](const Report& r) { return r.kind == 0; },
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
    ProcessingController::Instance().StartEncoding(Encoding(
        fs::path(PathOf("short.wav")).wstring(), fs::path(PathOf("short-out.wav")).wstring()));
    EXPECT_TRUE(mRecorder.WaitFinished(++mFinished));
    player.join();
    EXPECT_EQ(ReadWav(PathOf("short-out.wav")).dataSize, shortFile.size() * 2);
}

TEST_F(LiveJobTest, RealTimeEncodingIntoASinkCarriesTheCode) {
    EncodingInfo request = Encoding(kOutSource.toStdWString(), kAltSink.toStdWString());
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
        Encoding(kOutSource.toStdWString(), fs::path(PathOf("live.wav")).wstring());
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
    EncodingInfo live = Encoding(kOutSource.toStdWString(), kAltSink.toStdWString());
    live.realTime = true;
    live.outputIsDevice = true;
    ProcessingController::Instance().StartEncoding(live);
    SleepMs(300);
    // A live job never ends by itself; the new start must not wait for it.
    const auto found = DecodeFile(PathOf("marked.wav"));
    EXPECT_TRUE(AllAre(found, kCode)) << ::testing::PrintToString(found);
    EXPECT_EQ(mRecorder.States(), (std::vector<int>{kStarted, kFinished, kStarted, kFinished}));
}

}  // namespace
