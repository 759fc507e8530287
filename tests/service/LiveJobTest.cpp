// Live jobs on the devices of the private sound server: decoding what is played into a
// sink, and real-time encoding from a source into another sink or into a WAV file.

#include "tests/audio/AudioTestSupport.h"
#include "tests/service/JobTest.h"
#include "tests/service/WavFixtures.h"

#include <csignal>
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

// The line a real-time job into a device gives once the device plays.
std::string StartLine(const QString& input, const QString& output) {
    return "Real-time encoding from " + input.toStdString() + " to " + output.toStdString();
}

bool HasLine(JobRecorder& recorder, const std::string& line) {
    for (const Report& r : recorder.Reports())
        if (r.text == line) return true;
    return false;
}

std::size_t Sounding(const std::vector<std::int16_t>& samples) {
    std::size_t n = 0;
    for (std::int16_t s : samples) n += s != 0;
    return n;
}

// Real time into the device a user finds preselected ("default"), into ALSA's "pulse" and
// into a sink by name: each plays, says so once, and a stop in the middle ends the job at
// once.
class RealTimeOutputTest : public LiveJobTest, public ::testing::WithParamInterface<QString> {};

TEST_P(RealTimeOutputTest, PlaysSaysSoAndStopsInTheMiddle) {
    const QString output = GetParam();
    // The input is the second sink's monitor; the outputs named lead to the first sink.
    const QString heard = output == kAltSink ? kAltSource : kOutSource;
    const QString input = output == kAltSink ? kOutSource : kAltSource;
    const QString fed = output == kAltSink ? kOutSink : kAltSink;
    EncodingInfo request = Encoding(input, output);
    request.realTime = true;
    request.outputIsDevice = true;
    Parec recorder(heard);
    ProcessingController::Instance().StartEncoding(request);
    PlayWithPaplay(Noise(kRate * 3 * 2, 5), fed);
    EXPECT_TRUE(mRecorder.WaitReport(
        [&](const Report& r) { return r.text == StartLine(input, output); }, kDeviceWait));
    const auto took = std::chrono::steady_clock::now();
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(++mFinished));
    EXPECT_LT(std::chrono::steady_clock::now() - took, std::chrono::seconds(2));
    const std::vector<std::int16_t> recorded = recorder.Stop();
    EXPECT_GT(Sounding(recorded), kRate * 2u) << "the marked input was not heard";
    std::size_t starts = 0;
    for (const Report& r : mRecorder.Reports()) {
        starts += r.text == StartLine(input, output);
        EXPECT_EQ(r.text.rfind("Error", 0), std::string::npos) << r.text;
    }
    EXPECT_EQ(starts, 1u);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RealTimeOutputTest,
                         ::testing::Values(QStringLiteral("default"), QStringLiteral("pulse"), kAltSink),
                         [](const auto& info) { return info.param.toStdString(); });

// A sound server that hangs (stopped, not gone) does not hold up the stop of a real-time
// job on its devices.
TEST_F(LiveJobTest, AHangingServerDoesNotHoldUpTheStopOfARealTimeJob) {
    EncodingInfo request = Encoding(kAltSource, QStringLiteral("default"));
    request.realTime = true;
    request.outputIsDevice = true;
    ProcessingController::Instance().StartEncoding(request);
    ASSERT_TRUE(mRecorder.WaitReport(
        [&](const Report& r) { return r.text == StartLine(kAltSource, QStringLiteral("default")); },
        kDeviceWait));
    SuspendedSoundServer suspended;
    ASSERT_TRUE(suspended);
    SleepMs(500);
    const auto took = std::chrono::steady_clock::now();
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(++mFinished, std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - took, std::chrono::seconds(2));
}

// The sound server ends (killed, or told to end) during a real-time job into one of its
// sinks: the job ends by itself with a line naming a device, without a crash, and once
// the server is back a new job plays again in the same process.
class ServerEndTest : public LiveJobTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServerEndTest, EndsTheJobWithAReasonAndPlaysAgainAfterARestart) {
    SoundServerRestart restart;
    EncodingInfo request = Encoding(kAltSource, kOutSink);
    request.realTime = true;
    request.outputIsDevice = true;
    const std::string started = StartLine(kAltSource, kOutSink);
    ProcessingController::Instance().StartEncoding(request);
    ASSERT_TRUE(mRecorder.WaitReport([&](const Report& r) { return r.text == started; },
                                     kDeviceWait));
    ASSERT_TRUE(SignalSoundServer(GetParam()));
    ASSERT_TRUE(mRecorder.WaitFinished(++mFinished, kDeviceWait));
    const std::vector<Report> reports = mRecorder.Reports();
    ASSERT_FALSE(reports.empty());
    const std::string& last = reports.back().text;
    EXPECT_TRUE(last == "Error: the input device tonvane_alt_in stopped working" ||
                last == "Error: the output device tonvane_out stopped working")
        << last;

    ASSERT_TRUE(restart.Restart());
    const std::size_t before = mRecorder.Reports().size();
    Parec recorder(kOutSource);
    ProcessingController::Instance().StartEncoding(request);
    PlayWithPaplay(Noise(kRate * 2 * 2, 6), kAltSink);
    EXPECT_TRUE(mRecorder.WaitReport([&](const Report& r) { return r.text == started; },
                                     kDeviceWait));
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(++mFinished));
    EXPECT_GT(Sounding(recorder.Stop()), kRate / 2u);
    const std::vector<Report> after = mRecorder.Reports();
    for (std::size_t i = before; i < after.size(); ++i)
        EXPECT_EQ(after[i].text.rfind("Error", 0), std::string::npos) << after[i].text;
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerEndTest, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGKILL ? "Killed" : "Terminated"); });

}  // namespace
