// The wmbench harness end to end: a WAV file marked and decoded again, the exit status
// for bad command lines, unreadable files and engine errors, and the care it takes of
// its input and of an output it replaces.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "service/wav/WavFile.h"
#include "tests/service/JobFixtures.h"
#include "tests/service/WavFixtures.h"

using namespace tonvane;

namespace {

struct CommandResult {
    int status;
    std::string out;
};

// Runs wmbench with args; the shell runs before first (a cd, a limit).
CommandResult Wmbench(const std::string& args, const std::string& before = "") {
    const std::string command = before + std::string(WMBENCH_PATH) + " " + args + " 2>/dev/null";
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

const char kEncodeOptions[] = " --payload 8 --key 1234 --kind 1 --codes 165";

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

TEST_F(WmbenchTest, AnOutputThatIsTheInputIsRefusedByEverySpelling) {
    namespace fs = std::filesystem;
    const std::string original = test::FileContents(noise_.string());
    fs::create_hard_link(noise_, dir_ / "hard.wav");
    fs::create_symlink(noise_, dir_ / "link.wav");
    fs::create_directory_symlink(dir_, dir_ / "alias");
    const std::string folder = dir_.filename().string();
    const char* const spellings[] = {"noise.wav", "./noise.wav", "hard.wav", "link.wav",
                                     "alias/noise.wav"};
    std::vector<std::string> outputs(std::begin(spellings), std::end(spellings));
    outputs.push_back("../" + folder + "/noise.wav");
    outputs.push_back(noise_.string());
    for (const std::string& out : outputs) {
        for (const char* path : {"", " --via-controller"}) {
            SCOPED_TRACE(out + path);
            const CommandResult run = Wmbench("encode noise.wav " + out + kEncodeOptions + path,
                                              "cd '" + dir_.string() + "' && ");
            EXPECT_EQ(run.status, 2) << run.out;
            EXPECT_TRUE(test::FileContents(noise_.string()) == original) << "the input was changed";
        }
    }
}

TEST_F(WmbenchTest, AnOutputIsReplacedWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    const auto out = dir_ / "out.wav";
    ASSERT_EQ(Wmbench("encode " + noise_.string() + " " + out.string() + kEncodeOptions).status, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"noise.wav", "out.wav"}));
    const std::string complete = test::FileContents(out.string());
    EXPECT_EQ(complete.size(), test::FileContents(noise_.string()).size());

    // Stopped while writing: a file size limit kills the process (or fails its writes)
    // once it has written the first 128 or 256 KiB of its 1.7 MB output.
    const CommandResult stopped = Wmbench(
        "encode " + noise_.string() + " " + out.string() + " --payload 8 --key 99 --kind 1 --codes 7",
        "ulimit -f 256; ");
    EXPECT_NE(stopped.status, 0);
    EXPECT_TRUE(test::FileContents(out.string()) == complete) << "the former output was damaged";
}

TEST_F(WmbenchTest, AnEngineErrorLineGivesStatusTwo) {
    // A watermark strength of 0.5 is refused: the engine passes the audio through.
    for (const char* path : {"", " --via-controller"}) {
        SCOPED_TRACE(path);
        const CommandResult run = Wmbench("encode " + noise_.string() + " " +
                                          (dir_ / "out.wav").string() + kEncodeOptions +
                                          " --alpha 0.5" + path);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find("text=\"Error: the watermark strength"), std::string::npos) << run.out;
    }
}

TEST_F(WmbenchTest, AFileWithoutAWholeFrameRunsToItsEnd) {
    // Stereo 16-bit with a data chunk of two bytes (one sample): half a frame.
    const auto half = dir_ / "half.wav";
    test::WriteWav16(half.string(), 44100, 2, {0x0101});
    for (const std::string& args :
         {"decode " + half.string() + " --payload 8 --key 1234",
          "encode " + half.string() + " " + (dir_ / "out.wav").string() + kEncodeOptions}) {
        SCOPED_TRACE(args);
        const CommandResult run = Wmbench(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("done audio_s=0.000 "), std::string::npos) << run.out;
    }
}

}  // namespace
