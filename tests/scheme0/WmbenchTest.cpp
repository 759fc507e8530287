// The wmbench harness end to end: a WAV file marked and decoded again, and the exit
// status for bad command lines and unreadable files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "service/wav/WavFile.h"

using namespace tonvane;

namespace {

struct CommandResult {
    int status;
    std::string out;
};

CommandResult Wmbench(const std::string& args) {
    const std::string command = std::string(WMBENCH_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    CommandResult run{-1, {}};
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::wstring Wide(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
}

class WmbenchTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("wmbench_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        noise_ = dir_ / "noise.wav";
        std::mt19937 gen(3);
        std::normal_distribution<float> dist(0.0f, 0.1f);
        std::vector<float> samples(static_cast<size_t>(10.0 * 44100) * 2);
        for (float& x : samples) x = dist(gen);
        WavFile* out = OpenWavFile(Wide(noise_), "wb");
        ASSERT_NE(out, nullptr);
        out->formatTag = 1;
        out->channels = 2;
        out->sampleRate = 44100;
        out->bitsPerSample = 16;
        out->blockAlign = 4;
        out->byteRate = 44100 * 4;
        ASSERT_EQ(WriteWavHeader(out), 0);
        ASSERT_EQ(WriteWavSamples(samples.data(), samples.size(), out, 44100, true), 0);
        ASSERT_EQ(CloseWavFile(out), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_, noise_;
};

TEST_F(WmbenchTest, MarksAFileAndFindsTheCodeAgain) {
    const auto marked = dir_ / "marked.wav";
    const CommandResult enc = Wmbench("encode " + noise_.string() + " " + marked.string() +
                            " --payload 8 --key 1234 --kind 1 --codes 165");
    ASSERT_EQ(enc.status, 0) << enc.out;
    EXPECT_TRUE(std::regex_search(enc.out, std::regex(
        "event kind=0 time_ms=0\\.0 value=0\\.000 code=165 text=\"Processing window 1 out of  3\"\n")));
    EXPECT_TRUE(std::regex_search(enc.out, std::regex("\ndone audio_s=10\\.000 wall_s=[0-9.]+ rtf=[0-9.]+\n$")));
    WavFile* in = OpenWavFile(Wide(marked), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->channels, 2);
    EXPECT_EQ(in->sampleRate, 44100u);
    EXPECT_EQ(in->frameCount, 441000u);
    CloseWavFile(in);

    const CommandResult dec = Wmbench("decode " + marked.string() + " --payload 8 --key 1234");
    ASSERT_EQ(dec.status, 0);
    const std::regex decision("event kind=0 time_ms=[0-9.]+ value=[-0-9.]+ code=(\\d+) text=\"B = \\d+\"");
    int found = 0;
    for (auto it = std::sregex_iterator(dec.out.begin(), dec.out.end(), decision);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), "165");
        ++found;
    }
    EXPECT_EQ(found, 2);
    // The wrong key finds nothing.
    const CommandResult other = Wmbench("decode " + marked.string() + " --payload 8 --key 99");
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out.find("event "), std::string::npos);
}

TEST_F(WmbenchTest, BadCommandLinesAndUnreadableFilesExitWithStatusTwo) {
    const std::string in = noise_.string();
    const char* bad[] = {"", "play " , "decode", "decode /nonexistent/x.wav",
                         "decode {in} --bogus", "decode {in} --payload", "decode {in} --payload x",
                         "decode {in} --scheme 2", "decode {in} --timing 5", "encode {in} {dir}/o.wav",
                         "encode {in} /nonexistent/dir/o.wav --codes 5"};
    for (std::string args : bad) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"{in}", in},
                                       {"{dir}", dir_.string()}}) {
            const size_t at = args.find(from);
            if (at != std::string::npos) args.replace(at, from.size(), to);
        }
        EXPECT_EQ(Wmbench(args).status, 2) << args;
    }
    // Scheme 1 settings are accepted and handed to the engine.
    EXPECT_EQ(Wmbench("decode " + in + " --scheme 1 --frame 2048 --band 600:13000 --crc 4 "
                      "--pvalue 0.1 --minimal --factor 0 --decay 0").status, 0);
}

}  // namespace
