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
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/settings/FetchCloudSettings.h"
#include "service/wav/WavFile.h"
#include "tests/service/JobFixtures.h"
#include "tests/service/WavFixtures.h"

using namespace tonvane;

namespace {

struct CommandResult {
    int status;
    std::string out;
    std::string err;
    long peakKiB = 0;  // measured runs: the largest resident size wmbench itself reached
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs wmbench with args; the shell runs before first (a cd, a limit). While it runs,
// during is given its process id. A measured run gives wmbench's peak resident size.
CommandResult Wmbench(const std::string& args, const std::string& before = "",
                      const std::function<void(pid_t)>& during = {}, bool measured = false) {
    const std::string capture = std::filesystem::temp_directory_path() /
                                ("wmbench_run_" + std::to_string(::getpid()));
    // A process forked from this one starts with this one's resident pages, and the
    // kernel's peak for it keeps them through exec: the peak wait4 reports is at least
    // this test's own size (under AddressSanitizer, everything it freed and the sanitizer
    // still holds). GNU time, itself small, forks wmbench and reports wmbench's own peak.
    // Blocks the sanitizer keeps after wmbench frees them are not wmbench's memory either.
    const std::string launcher =
        measured ? "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\"; "
                   "exec /usr/bin/time -f %M -o '" + capture + ".peak' "
                 : "exec ";
    const std::string command = before + launcher + std::string(WMBENCH_PATH) + " " + args +
                                " >'" + capture + ".out' 2>'" + capture + ".err'";
    CommandResult run{-1, {}, {}};
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (during) during(pid);
    int raw = 0;
    if (::waitpid(pid, &raw, 0) != pid) return run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(capture + ".out");
    run.err = Slurp(capture + ".err");
    if (measured) {
        std::ifstream(capture + ".peak") >> run.peakKiB;
        std::remove((capture + ".peak").c_str());
    }
    std::remove((capture + ".out").c_str());
    std::remove((capture + ".err").c_str());
    return run;
}

// True once the process has ended (it is not reaped).
bool Ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// How far the process has read into the file at path: the largest offset of its
// descriptors open on it; -1 when it has none.
long long ReadOffset(pid_t pid, const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    long long offset = -1;
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (fs::read_symlink(it->path(), linkError) != path) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           it->path().filename().string());
        std::string key;
        long long pos = 0;
        if (info >> key >> pos && key == "pos:") offset = std::max(offset, pos);
    }
    return offset;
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

// The settings line a run starts with when every option is left out: the built-in
// document's values.
std::string BuiltInSettingsLine(bool encode) {
    const CloudSettings cs = BuiltInCloudSettings();
    auto list = [](const std::vector<std::uint32_t>& codes) {
        std::string text;
        for (const std::uint32_t c : codes) text += (text.empty() ? "" : ",") + std::to_string(c);
        return text;
    };
    std::ostringstream line;
    line << "settings scheme=0 payload=" << cs.payload << " key=" << cs.key << " base=10 rate="
         << (encode ? cs.encoderSampleRate : cs.decoderSampleRate) << " alpha=" << cs.watermarkAlpha
         << " frame=" << (encode ? cs.encoderFrameSize : cs.decoderFrameSize) << " band="
         << cs.bandwidth[0] << ":" << cs.bandwidth[1] << " crc=" << cs.crc << " pvalue=" << cs.pvalue
         << " minimal=" << cs.minimal << " factor=" << cs.decoderFactor << " decay=" << cs.decayTimer
         << " antireverb=" << cs.antiReverberationFilter << " transient=" << cs.transientFilter
         << " transient_limit=" << cs.transientFilterLimit << " timer=" << cs.encodingFrequency << ":"
         << cs.encodingDuration << ":" << cs.encodingStart << " timing=" << cs.timingCodeRangeStart
         << ":" << cs.timingCodeRangeStop << " lists=" << list(cs.codeIdRange) << "/"
         << list(cs.codeIdEERange) << "/" << list(cs.codeIdQuickStartEERange) << " sync="
         << cs.syncSecs << " interval=" << cs.interval << " kind=1 output_rate="
         << (cs.encoderSaveOriginalSampleRate ? "input" : "working") << "\n";
    return line.str();
}

// Left out, every option takes the program's built-in settings: the file is marked and
// decoded at the working rate under the document's key and strength.
TEST_F(WmbenchTest, MarksAFileAndFindsTheCodeAgain) {
    const auto marked = dir_ / "marked.wav";
    const CommandResult enc = Wmbench("encode " + noise_.string() + " " + marked.string() + " --codes 165");
    ASSERT_EQ(enc.status, 0) << enc.out;
    EXPECT_EQ(enc.out.substr(0, enc.out.find('\n') + 1), BuiltInSettingsLine(true));
    EXPECT_TRUE(std::regex_search(enc.out, std::regex(
        "event kind=0 time_ms=0\\.0 value=0\\.000 code=165 text=\"Processing window 1 out of  3\"\n")));
    EXPECT_TRUE(std::regex_search(enc.out, std::regex("\ndone audio_s=10\\.000 wall_s=[0-9.]+ rtf=[0-9.]+\n$")));
    WavFile* in = OpenWavFile(Wide(marked), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->channels, 2);
    EXPECT_EQ(in->sampleRate, 44100u);
    EXPECT_EQ(in->frameCount, 441000u);
    CloseWavFile(in);

    const CommandResult dec = Wmbench("decode " + marked.string());
    ASSERT_EQ(dec.status, 0);
    EXPECT_EQ(dec.out.substr(0, dec.out.find('\n') + 1), BuiltInSettingsLine(false));
    const std::regex decision("event kind=0 time_ms=[0-9.]+ value=[-0-9.]+ code=(\\d+) text=\"B = \\d+\"");
    int found = 0;
    for (auto it = std::sregex_iterator(dec.out.begin(), dec.out.end(), decision);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), "165");
        ++found;
    }
    EXPECT_EQ(found, 2);
    // Another key finds nothing.
    const CommandResult other = Wmbench("decode " + marked.string() + " --key 99");
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out.find("event "), std::string::npos);
}

// The settings line gives what an option sets in its place, the lists and the timing
// range in the code base of the run.
TEST_F(WmbenchTest, TheFirstLineGivesTheSettingsInForce) {
    const std::string in = noise_.string();
    const CloudSettings cs = BuiltInCloudSettings();
    auto hex = [](std::uint32_t code) {
        std::ostringstream text;
        text << std::hex << code;
        return text.str();
    };
    std::string eventCodes;
    for (const std::uint32_t c : cs.codeIdEERange) eventCodes += (eventCodes.empty() ? "" : ",") + hex(c);
    struct Case {
        std::string args;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"decode " + in + " --key 7 --alpha 1.2 --rate 44100 --frame 2048 --pvalue 0.1 --timing 1:0",
         {" key=7 ", " rate=44100 ", " alpha=1.2 ", " frame=2048 ", " pvalue=0.1 ", " timing=1:0 "}},
        {"decode " + in + " --base 16",
         {" base=16 ", " timing=" + hex(cs.timingCodeRangeStart) + ":" + hex(cs.timingCodeRangeStop) + " ",
          "/" + eventCodes + "/"}},
        {"decode " + in + " --lists 5,6//7 --payload 12 --scheme 1", {" scheme=1 ", " payload=12 ", " lists=5,6//7 "}},
        {"encode " + in + " " + (dir_ / "out.wav").string() + " --codes 9 --work-rate-output",
         {" output_rate=working\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CommandResult run = Wmbench(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string first = run.out.substr(0, run.out.find('\n') + 1);
        for (const std::string& field : c.fields) EXPECT_NE(first.find(field), std::string::npos) << first;
    }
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

// The engine path streams the file: what it does with output folders, file names in
// another encoding than UTF-8 and an input cut short while it is read.
TEST_F(WmbenchTest, TheEnginePathChecksItsPathsAndHowTheInputEnded) {
    namespace fs = std::filesystem;
    const std::string dir = dir_.string();
    // Latin-1 names: "\xe9" alone is no UTF-8.
    const std::string latinIn = dir + "/marqu\xe9.wav", latinOut = dir + "/\xe9t\xe9.wav";
    ASSERT_EQ(Wmbench("encode " + noise_.string() + " '" + latinIn + "'" + kEncodeOptions).status, 0);
    const std::string marked = test::FileContents(latinIn);
    const std::string longPath = dir + "/long.wav", former = dir + "/former.wav";
    test::WriteWav16(longPath, 44100, 2, test::Noise(60 * 44100 * 2));
    std::ofstream(former) << "the former output";

    struct Case {
        const char* what;
        std::string args;
        bool cutShort;       // the input is cut to half its length while it is read
        int status;
        std::string output;  // a line the run prints
        std::string absent;  // what it must not print (empty: not checked)
    };
    const std::string decision = "code=165 text=\"B = ";
    const std::string cut = "event kind=0 time_ms=0.0 value=0.000 code=0 text=\"Error: " +
                            longPath + " ended early: the file became shorter while it was read\"\n";
    const Case cases[] = {
        {"an output folder that does not exist is found before the encode",
         "encode " + noise_.string() + " " + dir + "/missing/out.wav" + kEncodeOptions, false, 2,
         "", "event "},
        {"an input named in Latin-1", "decode '" + latinIn + "' --payload 8 --key 1234", false, 0,
         decision, ""},
        {"an output named in Latin-1",
         "encode '" + latinIn + "' '" + latinOut + "'" + kEncodeOptions, false, 0, "", ""},
        {"an input cut short while it is decoded", "decode " + longPath + " --payload 8 --key 1234",
         true, 2, cut, ""},
        {"an input cut short while it is encoded",
         "encode " + longPath + " " + former + kEncodeOptions, true, 2, cut, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::function<void(pid_t)> cutShort;
        if (c.cutShort) {
            // Once the engine has taken the first blocks (the header is read long before).
            cutShort = [&](pid_t pid) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (ReadOffset(pid, longPath) < (256 << 10) && !Ended(pid) &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_FALSE(Ended(pid)) << "the run ended before its input was cut";
                fs::resize_file(longPath, fs::file_size(longPath) / 2);
            };
        }
        const CommandResult run = Wmbench(c.args, "", cutShort);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
        if (!c.absent.empty()) {
            EXPECT_EQ(run.out.find(c.absent), std::string::npos) << run.out;
        }
        if (c.cutShort) test::WriteWav16(longPath, 44100, 2, test::Noise(60 * 44100 * 2));
    }
    // The marked audio is under the name asked for, the former output is untouched and
    // no temporary file is left.
    EXPECT_EQ(test::FileContents(latinOut).size(), marked.size());
    EXPECT_TRUE(test::FileContents(former) == "the former output") << "the former output was replaced";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"former.wav", "long.wav", "marqu\xe9.wav",
                                               "noise.wav", "\xe9t\xe9.wav"}));
}

// An input that held less than its header gives when it was opened, or that grew while it
// was read, is said as the file jobs say it and used as far as it went when opened: the
// exit status says so and an encode's output is kept.
TEST_F(WmbenchTest, AnInputCutShortOrGrowingIsSaidAndUsedAsOpened) {
    namespace fs = std::filesystem;
    const std::string cut = (dir_ / "cut.wav").string(), out = (dir_ / "out.wav").string();
    test::WriteWav16(cut, 44100, 2, test::Noise(2 * 44100 * 2));
    {
        std::fstream f(cut, std::ios::in | std::ios::out | std::ios::binary);
        std::string field;
        test::PutU32(field, 10 * 44100 * 4);
        f.seekp(40);
        f.write(field.data(), 4);
    }
    const std::string cutLine = "text=\"Error: " + cut +
                                " holds 2.00 s of the 10.00 s its header gives; the rest is missing\"\n";
    for (const char* path : {"", " --via-controller"}) {
        SCOPED_TRACE(path[0] ? "the service path" : "the engine path");
        fs::remove(out);
        const CommandResult run = Wmbench("encode " + cut + " " + out + kEncodeOptions + path);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.out.find(cutLine), std::string::npos) << run.out;
        EXPECT_EQ(test::ReadWav(out).dataSize, 2u * 44100u * 4u);
    }

    // A streaming writer's header, and a file that grows once the engine has taken the
    // first blocks.
    const std::string growing = (dir_ / "growing.wav").string();
    test::WriteWav16(growing, 44100, 2, test::Noise(60 * 44100 * 2));
    {
        std::fstream f(growing, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.write("\0\0\0\0", 4);
    }
    const CommandResult run = Wmbench(
        "decode " + growing + " --rate 44100 --payload 8 --key 1234", "", [&](pid_t pid) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (ReadOffset(pid, growing) < (256 << 10) && !Ended(pid) &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(Ended(pid)) << "the run ended before its input grew";
            std::ofstream(growing, std::ios::binary | std::ios::app) << std::string(44100 * 4, '\0');
        });
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.out.find("text=\"Error: " + growing +
                           " grew while it was read: only the 60.00 s it held when it was opened "
                           "were read\"\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("done audio_s=60.000 "), std::string::npos) << run.out;
}

// Through the service: an input named in another encoding than UTF-8 is the file meant, an
// output so named is refused rather than written under another name; and a rate the file
// cannot be converted to is named with the file's own rate.
TEST_F(WmbenchTest, TheServicePathTakesInputNamesInAnyEncodingAndNamesRatesItCannotConvert) {
    namespace fs = std::filesystem;
    const std::string dir = dir_.string();
    const std::string latinIn = dir + "/marqu\xe9.wav", latinOut = dir + "/\xe9t\xe9.wav";
    ASSERT_EQ(Wmbench("encode " + noise_.string() + " '" + latinIn + "'" + kEncodeOptions).status, 0);
    const std::string slow = dir + "/slow.wav";
    test::WriteWav16(slow, 100, 1, test::Noise(1000));
    const struct {
        const char* what;
        std::string args;
        int status;
        std::string out, err;  // what standard output and error hold
    } cases[] = {
        {"a decode of a Latin-1 input",
         "decode '" + latinIn + "' --payload 8 --key 1234 --via-controller", 0,
         "code=165 text=\"B = ", ""},
        {"an encode of a Latin-1 input",
         "encode '" + latinIn + "' " + dir + "/out.wav" + kEncodeOptions + " --via-controller", 0,
         "", ""},
        {"an encode to a Latin-1 output",
         "encode " + noise_.string() + " '" + latinOut + "'" + kEncodeOptions + " --via-controller",
         2, "", "wmbench: --via-controller takes output names in UTF-8 only"},
        {"a rate that cannot be converted", "decode " + slow + " --rate 48000 --payload 8 --key 1",
         2, "", "wmbench: cannot convert 100 Hz to 48000 Hz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult run = Wmbench(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    EXPECT_TRUE(test::ReadWav(dir + "/out.wav").valid);
    EXPECT_FALSE(fs::exists(latinOut));
}

// Memory does not grow with the file's length: a stereo encode of 60 s would take 38 MB
// more than one of 6 s if the input and the output were held whole.
TEST_F(WmbenchTest, MemoryStaysFlatInTheFilesLength) {
    long peak[2] = {0, 0};
    const int seconds[2] = {6, 60};
    for (int k = 0; k < 2; ++k) {
        const std::string path = (dir_ / ("in" + std::to_string(k) + ".wav")).string();
        test::WriteWav16(path, 44100, 2, test::Noise(static_cast<std::size_t>(seconds[k]) * 44100 * 2));
        const CommandResult run = Wmbench(
            "encode " + path + " " + (dir_ / "out.wav").string() + kEncodeOptions, "", {}, true);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_GT(run.peakKiB, 0) << "no peak was measured";
        peak[k] = run.peakKiB;
    }
    EXPECT_LT(peak[1] - peak[0], 12 << 10) << peak[0] << " KiB for 6 s, " << peak[1] << " KiB for 60 s";
}

}  // namespace
