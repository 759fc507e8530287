// File jobs end to end: real WAV files through the pumps, the rate converters and the
// engines of both schemes, driven through the controller as the windows drive it.

#include "tests/service/JobRecorder.h"
#include "tests/service/WavFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include <unistd.h>

using namespace tonvane;
using namespace tonvane::test;
namespace fs = std::filesystem;

namespace {

class FileJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = fs::temp_directory_path() /
               ("tonvane-filejobs-" + std::to_string(::getpid()) + "-" +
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

    std::string NoiseFile(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                          double seconds, std::uint32_t seed = 1) {
        const auto frames = static_cast<std::size_t>(rate * seconds);
        WriteWav16(PathOf(name), rate, channels, Noise(frames * channels, seed));
        return PathOf(name);
    }

    EncodingInfo Encoding(int scheme, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs, std::uint32_t rate,
                          const CodeList& codes = {"7"}) {
        EncodingInfo request;
        for (const auto& p : inputs) request.inputs.push_back(fs::path(p).wstring());
        for (const auto& p : outputs) request.outputs.push_back(fs::path(p).wstring());
        request.scheduleKinds.assign(inputs.size(), static_cast<int>(ScheduleKind::SingleCode));
        request.codeLists.assign(inputs.size(), codes);
        request.scheme = scheme;
        request.key = 1234;
        request.codeBase = 10;
        request.payload = 8;
        request.frameSize = 2048;
        request.sampleRate = rate;
        request.bandwidthStart = 600;
        request.bandwidthEnd = 13000;
        request.crc = 4;
        request.watermarkAlpha = 1.5;
        request.context = mRecorder.Context();
        request.reportCallback = JobRecorder::OnReport;
        request.progressCallback = JobRecorder::OnProgress;
        return request;
    }

    fs::path mDir;
    JobRecorder mRecorder;
};

TEST_F(FileJobTest, OutputsCarryTheInputHeaderAtTheRateTheRequestAsks) {
    struct Case {
        std::uint32_t inputRate, workingRate;
        bool keepOriginal;
    };
    const Case cases[] = {
        {44100, 48000, false}, {44100, 48000, true}, {48000, 44100, false},
        {48000, 44100, true},  {44100, 44100, false},
    };
    int finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputRate) + " at " + std::to_string(c.workingRate) +
                     (c.keepOriginal ? " keeping the input rate" : ""));
        const double seconds = 1.5;
        const std::string in = NoiseFile("in.wav", c.inputRate, 2, seconds);
        EncodingInfo request = Encoding(0, {in}, {PathOf("out.wav")}, c.workingRate);
        request.saveOriginalSampleRate = c.keepOriginal;
        ProcessingController::Instance().StartEncoding(request);
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));

        const WavInfo out = ReadWav(PathOf("out.wav"));
        ASSERT_TRUE(out.valid);
        const std::uint32_t rate = c.keepOriginal ? c.inputRate : c.workingRate;
        EXPECT_EQ(out.sampleRate, rate);
        EXPECT_EQ(out.byteRate, rate * 4);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.riffSize + 8, out.fileSize);
        EXPECT_EQ(out.dataSize + 44, out.fileSize);
        const double frames = out.dataSize / 4.0;
        EXPECT_NEAR(frames, rate * seconds, rate * seconds * 0.002 + 64);
    }
}

}  // namespace
