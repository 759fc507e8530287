// File jobs end to end: real WAV files through the pumps, the rate converters and the
// engines of both schemes, driven through the controller as the windows drive it.

#include "tests/service/JobTest.h"
#include "tests/service/WavFixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace tonvane;
using namespace tonvane::test;
namespace fs = std::filesystem;

namespace {

class FileJobTest : public JobTest {
protected:
    std::string NoiseFile(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                          double seconds, std::uint32_t seed = 1) {
        const auto frames = static_cast<std::size_t>(rate * seconds);
        WriteWav16(PathOf(name), rate, channels, Noise(frames * channels, seed));
        return PathOf(name);
    }
    EncodingInfo Encoding(int scheme, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs, std::uint32_t rate) {
        return Reported(EncodingRequest(scheme, inputs, outputs, rate));
    }
    DecodingInfo Decoding(int scheme, const std::string& path, std::uint32_t rate) {
        return Reported(DecodingRequest(scheme, path, true, rate));
    }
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
        // Every sample arrives, once: the output lasts as long as the input.
        EXPECT_EQ(out.dataSize, static_cast<std::uint32_t>(rate * seconds) * 4);
    }
}

TEST_F(FileJobTest, OutputsLastExactlyAsLongAsTheirInputs) {
    // An odd number of frames, so that the length at the other rate is rounded.
    const std::uint32_t inputRates[] = {8000, 16000, 44100, 48000, 96000};
    int finished = 0;
    for (const std::uint32_t inputRate : inputRates) {
        const std::uint64_t frames = inputRate + 7;
        WriteWav16(PathOf("in.wav"), inputRate, 2, Noise(frames * 2, inputRate));
        for (const std::uint32_t workingRate : {44100u, 48000u}) {
            for (const bool keepOriginal : {false, true}) {
                SCOPED_TRACE(std::to_string(inputRate) + " at " + std::to_string(workingRate) +
                             (keepOriginal ? " keeping the input rate" : ""));
                EncodingInfo request =
                    Encoding(0, {PathOf("in.wav")}, {PathOf("out.wav")}, workingRate);
                request.saveOriginalSampleRate = keepOriginal;
                ProcessingController::Instance().StartEncoding(request);
                ASSERT_TRUE(mRecorder.WaitFinished(++finished));
                const std::uint32_t rate = keepOriginal ? inputRate : workingRate;
                const std::uint64_t expected = (frames * rate + inputRate / 2) / inputRate;
                const WavInfo out = ReadWav(PathOf("out.wav"));
                ASSERT_TRUE(out.valid);
                EXPECT_EQ(out.dataSize, expected * 4);
                EXPECT_EQ(out.riffSize + 8, out.fileSize);
            }
        }
    }
    EXPECT_EQ(JobLines(mRecorder.Texts()).size(), 2u * finished);
}

// The writer hook: a slow disk, and the largest batch the writer found queued. The first
// batch waits until the encoder has filled the queue to its limit (or beyond, were it not
// held back), so the check does not depend on how fast the encoder runs.
std::atomic<bool> gSlowWriter{false};
std::atomic<bool> gFirstBatch{true};
std::atomic<std::size_t> gLargestBatch{0};
std::atomic<std::size_t> gQueueLimit{0};
void SlowWriter(std::size_t taken, std::size_t limit) {
    gQueueLimit = limit;
    if (taken > gLargestBatch) gLargestBatch = taken;
    if (!gSlowWriter) return;
    ProcessingController& controller = ProcessingController::Instance();
    if (gFirstBatch.exchange(false)) {
        // An encoder block is a frame of a few thousand samples.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (controller.QueuedOutputSamples() + 65536 < limit && controller.IsRunning() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(FileJobTest, ASlowOutputHoldsTheEncoderBackWithinTheQueueLimit) {
    // A minute of mono: several times the queue's limit of ten seconds (at least a
    // million samples), which the encoder makes far faster than the slowed writer takes.
    const std::string in = NoiseFile("in.wav", 48000, 1, 60.0);
    ProcessingController& controller = ProcessingController::Instance();
    controller.SetWriterHookForTesting(SlowWriter);
    int finished = 0;
    for (const bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "slowed writer" : "writer at full speed");
        gSlowWriter = slow;
        gFirstBatch = true;
        gLargestBatch = 0;
        controller.StartEncoding(
            Encoding(0, {in}, {PathOf(slow ? "slow.wav" : "fast.wav")}, 48000));
        ASSERT_TRUE(mRecorder.WaitFinished(++finished, std::chrono::seconds(120)));
        EXPECT_GT(gQueueLimit.load(), 0u);
        EXPECT_LE(gLargestBatch.load(), gQueueLimit.load());
    }
    controller.SetWriterHookForTesting(nullptr);
    EXPECT_EQ(JobLines(mRecorder.Texts()),
              (std::vector<std::string>{"Encoding of " + in, "End of encoding of " + in,
                                        "Encoding of " + in, "End of encoding of " + in}));
    const std::string slowOutput = FileContents(PathOf("slow.wav"));
    EXPECT_EQ(slowOutput.size(), 44u + 60u * 48000 * 2);
    EXPECT_TRUE(slowOutput == FileContents(PathOf("fast.wav")));
}

TEST_F(FileJobTest, MarkedFilesDecodeToTheirCodeThroughTheController) {
    struct Case {
        int scheme;
        std::uint32_t inputRate, workingRate;
        bool keepOriginal;
        double seconds;
    };
    const Case cases[] = {
        {0, 44100, 48000, true, 10.0},
        {0, 48000, 44100, false, 10.0},
        {1, 44100, 48000, false, 3.0},
        {1, 48000, 44100, true, 3.0},
    };
    int finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("scheme " + std::to_string(c.scheme) + ", " + std::to_string(c.inputRate) +
                     " at " + std::to_string(c.workingRate));
        const std::string in = NoiseFile("in.wav", c.inputRate, 2, c.seconds);
        ProcessingController::Instance().StartEncoding(
            Encoding(c.scheme, {in}, {PathOf("marked.wav")}, c.workingRate));
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        const std::size_t before = mRecorder.Reports().size();

        ProcessingController::Instance().StartProcessing(
            Decoding(c.scheme, PathOf("marked.wav"), c.workingRate));
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        const auto reports = mRecorder.Reports();
        int detections = 0;
        for (std::size_t i = before; i < reports.size(); ++i) {
            if (reports[i].kind != EngineEventKind::Detection) continue;
            EXPECT_EQ(reports[i].code, 7u) << reports[i].text;
            ++detections;
        }
        EXPECT_GT(detections, 0);
        EXPECT_DOUBLE_EQ(mRecorder.Progress(), 1.0);
    }
    const auto states = mRecorder.States();
    ASSERT_EQ(states.size(), 16u);
    for (std::size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(states[i], i % 2 ? kFinished : kStarted) << i;
}

TEST_F(FileJobTest, ItemsRunInOrderAndAFailedItemEndsTheJob) {
    const std::string a = NoiseFile("a.wav", 48000, 2, 1.0, 1);
    const std::string b = NoiseFile("b-\u00dcbung.wav", 44100, 1, 1.0, 2);
    ProcessingController::Instance().StartEncoding(
        Encoding(1, {a, b}, {PathOf("a-out.wav"), PathOf("b-out.wav")}, 48000));
    ASSERT_TRUE(mRecorder.WaitFinished(1));
    EXPECT_EQ(JobLines(mRecorder.Texts()),
              (std::vector<std::string>{"Encoding of " + a, "End of encoding of " + a,
                                        "Encoding of " + b, "End of encoding of " + b}));
    EXPECT_EQ(ReadWav(PathOf("a-out.wav")).dataSize, 48000u * 4);
    EXPECT_EQ(ReadWav(PathOf("b-out.wav")).channels, 1);

    // The second of three cannot be opened: the first is complete, the third never runs.
    const std::size_t before = mRecorder.Texts().size();
    ProcessingController::Instance().StartEncoding(Encoding(
        1, {a, PathOf("gone.wav"), b}, {PathOf("1.wav"), PathOf("2.wav"), PathOf("3.wav")},
        48000));
    ASSERT_TRUE(mRecorder.WaitFinished(2));
    const auto texts = mRecorder.Texts();
    EXPECT_EQ(JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()}),
              (std::vector<std::string>{"Encoding of " + a, "End of encoding of " + a,
                                        "Error: " + PathOf("gone.wav") + " does not exist"}));
    EXPECT_EQ(ReadWav(PathOf("1.wav")).dataSize, 48000u * 4);
    EXPECT_FALSE(fs::exists(PathOf("2.wav")));
    EXPECT_FALSE(fs::exists(PathOf("3.wav")));
    EXPECT_EQ(mRecorder.States(), (std::vector<ProcessingState>{kStarted, kFinished, kStarted, kFinished}));
}

// Whether a folder holds a file whose name says that it is an unfinished output.
bool HoldsUnfinishedFile(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".unfinished") != std::string::npos)
            return true;
    return false;
}

// An item that is stopped, fails or is refused leaves no file under its output's name (an
// earlier file of that name stays as it was), no unfinished file and no output of a later
// item, and its last line says what happened instead of the end of its encoding.
TEST_F(FileJobTest, OnlyAnItemEncodedToItsEndLeavesAnOutput) {
    const std::string earlier = "earlier work";
    const std::string longInput = NoiseFile("long.wav", 48000, 2, 60.0);
    const std::string shortInput = NoiseFile("short.wav", 48000, 2, 0.5);
    const std::string sevenChannels = NoiseFile("seven.wav", 48000, 7, 0.5);
    // 20 s of 16-bit stereo at 48 kHz take 3.84 MB: they fill a 2 MiB file system.
    const std::string big = NoiseFile("big.wav", 48000, 2, 20.0);
    SmallFileSystem small(PathOf("small"), 2u << 20);
    const std::string one = PathOf("1.wav"), two = PathOf("2.wav"), three = PathOf("3.wav");
    const std::string missingFolder = PathOf("gone/1.wav");
    const std::string full = small.PathOf("out.wav");
    // The longest name a folder takes leaves no room for the unfinished file's suffix.
    const std::string longest = PathOf(std::string(251, 'n') + ".wav");

    enum class Left { Nothing, EarlierWork, Wav };
    struct Case {
        const char* what;
        int scheme;
        std::vector<std::string> inputs, outputs;
        std::vector<Left> left;  // per output; an output that ends as earlier work or as a
                                 // WAV file holds earlier work when the job starts
        std::vector<std::string> lines;
        bool stop = false;
        bool onSmallFileSystem = false;
    };
    const Case cases[] = {
        {"finished over an earlier file", 0, {shortInput}, {one}, {Left::Wav},
         {"Encoding of " + shortInput, "End of encoding of " + shortInput}},
        {"stopped in the first item of three", 0, {longInput, shortInput, shortInput},
         {one, two, three}, {Left::EarlierWork, Left::EarlierWork, Left::Nothing},
         {"Encoding of " + longInput,
          "Stopped encoding of " + longInput + ": nothing was written to " + one},
         true},
        {"seven channels after a finished item", 0, {shortInput, sevenChannels}, {one, two},
         {Left::Wav, Left::EarlierWork},
         {"Encoding of " + shortInput, "End of encoding of " + shortInput,
          "Error: " + sevenChannels +
              " has 7 channels: only mono and stereo input can be encoded with TVT1"}},
        {"the longest name the folder takes", 1, {shortInput}, {longest}, {Left::Wav},
         {"Encoding of " + shortInput, "End of encoding of " + shortInput}},
        {"an output folder that does not exist", 1, {shortInput}, {missingFolder},
         {Left::Nothing},
         {"Error: cannot create " + missingFolder + " (No such file or directory)"}},
        {"a full disk", 0, {big}, {full}, {Left::EarlierWork},
         {"Encoding of " + big, "Error: cannot write " + full + " (No space left on device)"},
         false, true},
    };
    int finished = 0;
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onSmallFileSystem && !small.Works()) {
            skipped = true;
            continue;
        }
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            fs::remove(c.outputs[i]);
            if (c.left[i] != Left::Nothing) std::ofstream(c.outputs[i]) << earlier;
        }
        const std::size_t before = mRecorder.Texts().size();
        ProcessingController::Instance().StartEncoding(
            Encoding(c.scheme, c.inputs, c.outputs, 48000));
        if (c.stop) {
            ASSERT_TRUE(mRecorder.WaitReport(
                [&](const Report& r) { return r.text == "Encoding of " + c.inputs[0]; }));
            // A program killed now would leave the earlier file and one that says what it is.
            EXPECT_TRUE(fs::exists(c.outputs[0] + ".unfinished"));
            EXPECT_EQ(FileContents(c.outputs[0]), earlier);
            ProcessingController::Instance().StopProcessing();
        }
        ASSERT_TRUE(mRecorder.WaitFinished(++finished, std::chrono::seconds(60)));

        const auto texts = mRecorder.Texts();
        EXPECT_EQ(JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()}),
                  c.lines);
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            SCOPED_TRACE(c.outputs[i]);
            if (c.left[i] == Left::Nothing) {
                EXPECT_FALSE(fs::exists(c.outputs[i]));
            }
            if (c.left[i] == Left::EarlierWork) {
                EXPECT_EQ(FileContents(c.outputs[i]), earlier);
            }
            if (c.left[i] == Left::Wav) {
                const WavInfo wav = ReadWav(c.outputs[i]);
                EXPECT_TRUE(wav.valid);
                EXPECT_EQ(wav.dataSize, 48000u / 2 * 4);
                EXPECT_EQ(wav.dataSize + 44, wav.fileSize);
            }
        }
        EXPECT_FALSE(HoldsUnfinishedFile(PathOf("")));
        if (small.Works()) {
            EXPECT_FALSE(HoldsUnfinishedFile(small.PathOf("")));
        }
        // The bar of the item that did not end does not stay where it stopped.
        if (c.left.back() != Left::Wav) {
            EXPECT_EQ(mRecorder.Progress(), 0.0);
        }
    }
    if (skipped) GTEST_SKIP() << "no small file system could be mounted for the full disk";
}

// Settings with which an encoder would not mark are refused before anything is opened, and
// should one pass the job's check, the encoder's refusal fails the item: either way the
// target keeps the earlier file, which an unmarked copy of the input must never replace.
TEST_F(FileJobTest, SettingsTheEncoderRefusesNeverReplaceTheTarget) {
    const std::string input = NoiseFile("in.wav", 48000, 2, 0.5);
    const std::string out = PathOf("out.wav");
    const std::string earlier = "earlier marked work";
    struct Case {
        const char* what;
        int scheme;
        std::uint32_t rate;
        std::function<void(EncodingInfo&)> change;
        std::string line;  // the job's refusal
    };
    const std::string tvt1 = "; TVT1 cannot encode with these settings";
    const std::string tvt2 = "; TVT2 cannot encode with these settings";
    const Case cases[] = {
        {"TVT1 strength 1", 0, 48000, [](EncodingInfo& r) { r.watermarkAlpha = 1.0; },
         "Error: the watermark strength 1 must be above 1" + tvt1},
        {"TVT1 strength 0", 0, 48000, [](EncodingInfo& r) { r.watermarkAlpha = 0.0; },
         "Error: the watermark strength 0 must be above 1" + tvt1},
        {"TVT1 at 8000 Hz", 0, 8000, [](EncodingInfo&) {},
         "Error: the sample rate 8000 Hz is outside 14401 to 192000 Hz" + tvt1},
        {"TVT1 at 384000 Hz", 0, 384000, [](EncodingInfo&) {},
         "Error: the sample rate 384000 Hz is outside 14401 to 192000 Hz" + tvt1},
        {"TVT1 4-bit payload", 0, 48000, [](EncodingInfo& r) { r.payload = 4; },
         "Error: a 4-bit payload carries no data in this scheme" + tvt1},
        {"TVT2 frame size 128", 1, 48000, [](EncodingInfo& r) { r.frameSize = 128; },
         "Error: the frame size must be a power of two from 256 to 16384" + tvt2},
        {"TVT2 frame size 32768", 1, 48000, [](EncodingInfo& r) { r.frameSize = 32768; },
         "Error: the frame size must be a power of two from 256 to 16384" + tvt2},
        {"TVT2 strength 0", 1, 48000, [](EncodingInfo& r) { r.watermarkAlpha = 0.0; },
         "Error: the watermark strength must be a positive number" + tvt2},
        {"TVT2 strength below its band's least", 1, 48000,
         [](EncodingInfo& r) { r.watermarkAlpha = 0.5; },
         "Error: the watermark strength 0.5 must be above 1.154, or the weakest bins of the band "
         "are scaled against their chips" + tvt2},
    };
    ProcessingController& controller = ProcessingController::Instance();
    int finished = 0;
    for (const bool checked : {true, false}) {
        controller.SetEncoderSettingsCheckForTesting(checked);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (checked ? "" : ", past the job's check"));
            std::ofstream(out) << earlier;
            EncodingInfo request = Encoding(c.scheme, {input}, {out}, c.rate);
            c.change(request);
            const std::size_t before = mRecorder.Texts().size();
            controller.StartEncoding(request);
            ASSERT_TRUE(mRecorder.WaitFinished(++finished, std::chrono::seconds(60)));
            const auto texts = mRecorder.Texts();
            const auto lines =
                JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()});
            if (checked) {
                EXPECT_EQ(lines, std::vector<std::string>{c.line});
            } else {
                // The encoder's own line says why, and the item ends as a failure.
                ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
                EXPECT_EQ(lines[0], "Encoding of " + input);
                EXPECT_TRUE(StartsWith(lines[1], "Error: ")) << lines[1];
                EXPECT_EQ(lines[2],
                          "Error: " + input + " was not encoded: nothing was written to " + out);
                EXPECT_EQ(mRecorder.Progress(), 0.0);
            }
            EXPECT_EQ(FileContents(out), earlier);
            EXPECT_FALSE(HoldsUnfinishedFile(PathOf("")));
        }
    }
    controller.SetEncoderSettingsCheckForTesting(true);
}

// A finished output takes the place of the file under its name as that file was: with its
// permissions, and behind a symbolic link when the name is one.
TEST_F(FileJobTest, AFinishedOutputReplacesAnEarlierFileAsItStood) {
    const std::string input = NoiseFile("in.wav", 48000, 1, 0.5);
    const std::string plain = PathOf("plain.wav"), real = PathOf("real.wav");
    const std::string link = PathOf("link.wav");
    const std::string program = PathOf("program.wav");
    std::ofstream(plain) << "earlier work";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(real) << "earlier work";
    fs::create_symlink(real, link);
    // Set-user-ID and set-group-ID bits are not passed on to what replaces a file.
    std::ofstream(program) << "earlier work";
    ASSERT_EQ(::chmod(program.c_str(), 06755), 0);
    ProcessingController::Instance().StartEncoding(
        Encoding(0, {input, input, input}, {plain, link, program}, 48000));
    ASSERT_TRUE(mRecorder.WaitFinished());
    EXPECT_EQ(JobLines(mRecorder.Texts()).back(), "End of encoding of " + input);
    EXPECT_EQ(ReadWav(plain).dataSize, 48000u / 2 * 2);
    EXPECT_EQ(fs::status(plain).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadWav(program).dataSize, 48000u / 2 * 2);
    struct stat st;
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWav(real).dataSize, 48000u / 2 * 2);
}

// In a folder that every user may write to and that keeps entries to their owners (as
// /tmp), a link at the output's name that another user placed there is not followed: it
// would have the encode overwrite a file of that user's choice. Elsewhere, and for a link
// of this user, the link is followed as the system would follow it.
TEST_F(FileJobTest, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to be made";
    const std::string input = NoiseFile("in.wav", 48000, 1, 0.5);
    constexpr uid_t kOtherUser = 12345;
    struct Case {
        const char* what;
        mode_t folderMode;
        bool otherUsersLink;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a shared folder", 01777, true, false},
        {"this user's link in a shared folder", 01777, false, true},
        {"another user's link in a folder without the sticky bit", 0777, true, true},
    };
    int finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = PathOf("shared");
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string victim = PathOf("important.txt");
        std::ofstream(victim) << "important";
        const std::string link = folder + "/out.wav";
        fs::create_symlink(victim, link);
        if (c.otherUsersLink) {
            ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
        }

        const std::size_t before = mRecorder.Texts().size();
        ProcessingController::Instance().StartEncoding(Encoding(0, {input}, {link}, 48000));
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        const auto texts = mRecorder.Texts();
        const auto lines =
            JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()});
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.followed) {
            EXPECT_EQ(lines.back(), "End of encoding of " + input);
            EXPECT_EQ(ReadWav(victim).dataSize, 48000u / 2 * 2);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "Error: " + link +
                                 " is a symbolic link of another user in a shared folder: it is "
                                 "not followed"});
            EXPECT_EQ(FileContents(victim), "important");
        }
        EXPECT_FALSE(HoldsUnfinishedFile(folder));
    }
}

TEST_F(FileJobTest, InputsTheReaderRefusesAreReportedByName) {
    std::ofstream(PathOf("text.wav")) << "this is not audio at all";
    WriteWav16(PathOf("rate0.wav"), 48000, 2, Noise(2000), 1);  // header rate 1 Hz
    std::string zero = "RIFF";
    PutU32(zero, 36 + 8);
    zero += "WAVEfmt ";
    PutU32(zero, 16);
    PutU16(zero, 1);
    PutU16(zero, 2);
    PutU32(zero, 0);
    PutU32(zero, 0);
    PutU16(zero, 4);
    PutU16(zero, 16);
    zero += "data";
    PutU32(zero, 8);
    zero += std::string(8, '\0');
    std::ofstream(PathOf("zero.wav"), std::ios::binary) << zero;

    int finished = 0;
    for (const char* name : {"text.wav", "rate0.wav", "zero.wav"}) {
        SCOPED_TRACE(name);
        const std::size_t before = mRecorder.Texts().size();
        ProcessingController::Instance().StartProcessing(Decoding(0, PathOf(name), 48000));
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        ProcessingController::Instance().StartEncoding(
            Encoding(0, {PathOf(name)}, {PathOf("out.wav")}, 48000));
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        const auto texts = mRecorder.Texts();
        ASSERT_EQ(texts.size(), before + 2);
        for (std::size_t i = before; i < texts.size(); ++i) {
            EXPECT_TRUE(StartsWith(texts[i], "Error: " + PathOf(name))) << texts[i];
        }
        EXPECT_FALSE(fs::exists(PathOf("out.wav")));
    }
}

// While it lives, the threads that the calling thread starts check file permissions as an
// ordinary user would: as root every permission check passes. The file-system user id
// belongs to one thread, and a new thread takes its creator's.
class OrdinaryUserFiles {
public:
    explicit OrdinaryUserFiles(bool wanted) : mChanged(wanted && ::geteuid() == 0) {
        if (!mChanged) return;
        ::setfsuid(kNobody);
        mWorks = ::setfsuid(kNobody) == static_cast<int>(kNobody);
    }
    ~OrdinaryUserFiles() {
        if (mChanged) ::setfsuid(0);
    }
    bool Works() const { return mWorks; }

private:
    static constexpr uid_t kNobody = 65534;
    bool mChanged;
    bool mWorks = true;
};

TEST_F(FileJobTest, InputsThatCannotBeOpenedAreReportedWithTheReason) {
    const std::string wav = NoiseFile("sound.wav", 48000, 1, 0.5);
    const std::string locked = NoiseFile("locked.wav", 48000, 1, 0.5);
    fs::permissions(locked, fs::perms::none);
    fs::create_directory(PathOf("folder.wav"));
    const std::string pipe = PathOf("pipe.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::ofstream(PathOf("text.wav")) << "this is not audio at all";

    struct Case {
        const char* what;
        std::string input, output, expected;
        bool unreadable;
    };
    const std::string out = PathOf("out.wav");
    const Case cases[] = {
        {"missing", PathOf("missing.wav"), out, "Error: " + PathOf("missing.wav") + " does not exist", false},
        {"a folder", PathOf("folder.wav"), out, "Error: " + PathOf("folder.wav") + " is not a regular file", false},
        {"a named pipe", pipe, out, "Error: " + pipe + " is not a regular file", false},
        {"unreadable", locked, out, "Error: " + locked + " cannot be read (Permission denied)", true},
        {"not a WAV file", PathOf("text.wav"), out,
         "Error: " + PathOf("text.wav") + " is not a WAV file this program reads", false},
        {"output a named pipe", wav, pipe, "Error: " + pipe + " is not a regular file", false},
    };
    int finished = 0;
    // Should a job hang opening the pipe, a writer releases it so that the test ends.
    auto waitFinished = [&] {
        if (mRecorder.WaitFinished(++finished)) return true;
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        mRecorder.WaitFinished(finished);
        return false;
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrdinaryUserFiles access(c.unreadable);
        if (!access.Works()) {
            skipped = true;
            continue;
        }
        if (c.output == out) {
            ProcessingController::Instance().StartProcessing(Decoding(0, c.input, 48000));
            ASSERT_TRUE(waitFinished());
            EXPECT_EQ(mRecorder.Texts().back(), c.expected);
        }
        ProcessingController::Instance().StartEncoding(Encoding(0, {c.input}, {c.output}, 48000));
        ASSERT_TRUE(waitFinished());
        EXPECT_EQ(mRecorder.Texts().back(), c.expected);
        EXPECT_FALSE(fs::exists(out));
    }
    if (skipped) GTEST_SKIP() << "running as root, and the file-system user id cannot be changed";
}

// Cuts the input down to its first second when the engine first reports progress: the
// job has opened the file by then and is reading it through the pump.
std::string gShortenedPath;
std::atomic<bool> gShortened{false};
void ShortenOnFirstProgress(void* context, double fraction) {
    if (!gShortened.exchange(true)) fs::resize_file(gShortenedPath, 44 + 48000 * 2);
    JobRecorder::OnProgress(context, fraction);
}

TEST_F(FileJobTest, AnInputShortenedWhileItIsReadEndsWithAnError) {
    // A minute of mono sound: the pump reads at most about 22 s ahead of the engine, so
    // the cut falls ahead of it.
    struct Case {
        const char* what;
        bool encode;
        bool toTheEnd;  // the header's data size means "to the end of the file"
    };
    const Case cases[] = {
        {"decoding", false, false},
        {"encoding", true, false},
        {"decoding a file sized to its end", false, true},
        {"encoding a file sized to its end", true, true},
    };
    int finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gShortenedPath = NoiseFile("long.wav", 48000, 1, 60.0);
        if (c.toTheEnd) {
            // Streaming writers leave either size.
            std::fstream f(gShortenedPath, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(40);
            f.write(c.encode ? std::string(4, '\0').data() : "\xff\xff\xff\xff", 4);
        }
        gShortened = false;
        const std::size_t before = mRecorder.Texts().size();
        if (c.encode) {
            EncodingInfo request = Encoding(0, {gShortenedPath}, {PathOf("out.wav")}, 48000);
            request.progressCallback = ShortenOnFirstProgress;
            ProcessingController::Instance().StartEncoding(request);
        } else {
            DecodingInfo request = Decoding(0, gShortenedPath, 48000);
            request.progressCallback = ShortenOnFirstProgress;
            ProcessingController::Instance().StartProcessing(request);
        }
        ASSERT_TRUE(mRecorder.WaitFinished(++finished, std::chrono::seconds(120)));
        ASSERT_TRUE(gShortened);
        const auto texts = mRecorder.Texts();
        const auto lines = JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()});
        // A file whose samples run to its end had them when it was opened: it lost them.
        const std::string error = "Error: " + gShortenedPath + " ended early: " +
                                  (c.toTheEnd ? "the file became shorter while it was read"
                                              : "the file is shorter than its header says");
        std::vector<std::string> expected;
        if (c.encode) expected.push_back("Encoding of " + gShortenedPath);
        expected.push_back(error);
        EXPECT_EQ(lines, expected);
        // Never an output padded with silence in place of what was lost.
        EXPECT_FALSE(fs::exists(PathOf("out.wav")));
    }
}

}  // namespace

namespace {

// TVT1's engines count at most 2^32 - 1 frames at the working rate. A longer input is
// refused before anything is written rather than marked up to there and padded with
// silence. 25 hours of 8 kHz 8-bit mono are 720 MB of samples, held sparse on the disk.
TEST_F(FileJobTest, AnInputLongerThanTVT1CanCountIsRefusedBeforeAnythingIsWritten) {
    constexpr std::uint32_t kDataBytes = 8000u * 3600u * 25u;
    const std::string input = PathOf("25 hours.wav");
    std::string header = "RIFF";
    PutU32(header, 36 + kDataBytes);
    header += "WAVEfmt ";
    PutU32(header, 16);
    PutU16(header, 1);
    PutU16(header, 1);
    PutU32(header, 8000);
    PutU32(header, 8000);
    PutU16(header, 1);
    PutU16(header, 8);
    header += "data";
    PutU32(header, kDataBytes);
    std::ofstream(input, std::ios::binary) << header;
    fs::resize_file(input, header.size() + kDataBytes);

    const std::string out = PathOf("out.wav");
    const std::string line = "Error: " + input + " is too long for TVT1: at 48000 Hz it takes at most 24 h 51 min";
    ProcessingController::Instance().StartEncoding(Encoding(0, {input}, {out}, 48000));
    ASSERT_TRUE(mRecorder.WaitFinished(1));
    EXPECT_EQ(JobLines(mRecorder.Texts()), std::vector<std::string>{line});
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(HoldsUnfinishedFile(PathOf("")));

    std::size_t before = mRecorder.Texts().size();
    ProcessingController::Instance().StartProcessing(Decoding(0, input, 48000));
    ASSERT_TRUE(mRecorder.WaitFinished(2));
    auto texts = mRecorder.Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()),
              std::vector<std::string>{line});

    // TVT2 counts no frames against such a limit: its encode of the same input starts.
    before = mRecorder.Texts().size();
    ProcessingController::Instance().StartEncoding(Encoding(1, {input}, {out}, 48000));
    // Its first line: the item's start, or why it cannot start.
    ASSERT_TRUE(mRecorder.WaitReports(before + 1, std::chrono::seconds(60)));
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(3, std::chrono::seconds(60)));
    texts = mRecorder.Texts();
    EXPECT_EQ(JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()}),
              (std::vector<std::string>{"Encoding of " + input, "Stopped encoding of " + input +
                                                                    ": nothing was written to " + out}));
    EXPECT_FALSE(fs::exists(out));
}

// A child process that holds the lock an encode holds on its unfinished output, as an
// encode of another instance of the program does, until it is killed.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        mPid = ::fork();
        if (mPid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        mHolding = mPid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { Kill(); }
    bool Holding() const { return mHolding; }
    void Kill() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
    }

private:
    pid_t mPid = -1;
    bool mHolding = false;
};

// The unfinished files of a killed encode are removed at the next encode to the same
// name; one that a running encode holds is left to it, and is removed once that encode
// is gone. While an encode runs, it holds its own.
TEST_F(FileJobTest, UnfinishedFilesOfAKilledEncodeGiveWayToTheNextOne) {
    const std::string input = NoiseFile("in.wav", 48000, 1, 0.5);
    const std::string out = PathOf("out.wav");
    // More than the names an encode tries: without their removal none would be left.
    for (int n = 1; n <= 100; ++n)
        std::ofstream(out + ".unfinished" + (n > 1 ? "-" + std::to_string(n) : "")) << "killed";
    LockHolder running(out + ".unfinished-7");
    ASSERT_TRUE(running.Holding());

    ProcessingController::Instance().StartEncoding(Encoding(0, {input}, {out}, 48000));
    ASSERT_TRUE(mRecorder.WaitFinished(1));
    EXPECT_EQ(JobLines(mRecorder.Texts()).back(), "End of encoding of " + input);
    EXPECT_EQ(ReadWav(out).dataSize, 48000u / 2 * 2);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(PathOf("")))
        if (entry.path().filename().string().find(".unfinished") != std::string::npos)
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"out.wav.unfinished-7"});

    running.Kill();
    ProcessingController::Instance().StartEncoding(Encoding(0, {input}, {out}, 48000));
    ASSERT_TRUE(mRecorder.WaitFinished(2));
    EXPECT_EQ(JobLines(mRecorder.Texts()).back(), "End of encoding of " + input);
    EXPECT_FALSE(HoldsUnfinishedFile(PathOf("")));

    // A running encode's own unfinished file cannot be taken from it.
    const std::string longInput = NoiseFile("long.wav", 48000, 2, 60.0);
    ProcessingController::Instance().StartEncoding(Encoding(0, {longInput}, {out}, 48000));
    ASSERT_TRUE(mRecorder.WaitReport(
        [&](const Report& r) { return r.text == "Encoding of " + longInput; }));
    const int fd = ::open((out + ".unfinished").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(3));
}

}  // namespace
