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

#include <QFile>
#include <QTextCodec>

#include <atomic>
#include <cstdio>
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
    // Runs the job to its end and gives the job lines it reported.
    std::vector<std::string> LinesOf(const EncodingInfo& request) {
        return LinesOfJob([&] { ProcessingController::Instance().StartEncoding(request); });
    }
    std::vector<std::string> LinesOf(const DecodingInfo& request) {
        return LinesOfJob([&] { ProcessingController::Instance().StartProcessing(request); });
    }

private:
    std::vector<std::string> LinesOfJob(const std::function<void()>& start) {
        const std::size_t before = mRecorder.Texts().size();
        start();
        if (!mRecorder.WaitFinished(++mJobsRun, std::chrono::seconds(120))) {
            ADD_FAILURE() << "the job did not finish";
            return {};
        }
        const auto texts = mRecorder.Texts();
        return JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()});
    }
    int mJobsRun = 0;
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
// permissions and (where this user may give it) its owner, and behind a symbolic link when
// the name is one.
TEST_F(FileJobTest, AFinishedOutputReplacesAnEarlierFileAsItStood) {
    const std::string input = NoiseFile("in.wav", 48000, 1, 0.5);
    const std::string plain = PathOf("plain.wav"), real = PathOf("real.wav");
    const std::string link = PathOf("link.wav");
    const std::string program = PathOf("program.wav");
    std::ofstream(plain) << "earlier work";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    constexpr uid_t kOtherUser = 12345;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(plain.c_str(), kOtherUser, kOtherUser), 0);
    }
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
    struct stat st;
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, root ? kOtherUser : ::geteuid());
    EXPECT_EQ(ReadWav(program).dataSize, 48000u / 2 * 2);
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWav(real).dataSize, 48000u / 2 * 2);
}

// In a folder that every user may write to and that keeps entries to their owners (as
// /tmp), a link that another user placed there is not followed, at the output's name or
// on the way to it: it would have the encode overwrite a file of that user's choice.
// Elsewhere, and for a link of this user or of the folder's owner, the link is followed as
// the system would follow it, a relative target from the link's own folder.
TEST_F(FileJobTest, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to be made";
    const std::string input = NoiseFile("in.wav", 48000, 1, 0.5);
    constexpr uid_t kOtherUser = 12345, kFolderOwner = 23456;
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;  // 0: this user
        bool linksAFolder;  // the link is a folder on the way to the output, not its name
        bool relative;      // the link's target is relative to the link's folder
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a shared folder", 01777, 0, kOtherUser, false, false, false},
        {"this user's link in a shared folder", 01777, 0, 0, false, false, true},
        {"the shared folder's owner's link", 01777, kFolderOwner, kFolderOwner, false, false,
         true},
        {"another user's link in a folder without the sticky bit", 0777, 0, kOtherUser, false,
         false, true},
        {"another user's link to a folder in a shared folder", 01777, 0, kOtherUser, true, false,
         false},
        {"this user's link to a folder in a shared folder", 01777, 0, 0, true, false, true},
        {"a relative link", 0755, 0, 0, false, true, true},
        {"a relative link to a folder", 0755, 0, 0, true, true, true},
    };
    int finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = PathOf("shared");
        fs::remove_all(folder);
        fs::remove_all(PathOf("victims"));
        fs::create_directory(folder);
        fs::create_directory(PathOf("victims"));
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string victim = PathOf("victims/out.wav");
        std::ofstream(victim) << "important";
        // The link is the output's name, or the folder it is in.
        const std::string link = folder + (c.linksAFolder ? "/dl" : "/out.wav");
        const std::string output = c.linksAFolder ? link + "/out.wav" : link;
        const std::string target = c.linksAFolder ? PathOf("victims") : victim;
        fs::create_symlink(c.relative ? fs::relative(target, folder) : fs::path(target), link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        const std::size_t before = mRecorder.Texts().size();
        ProcessingController::Instance().StartEncoding(Encoding(0, {input}, {output}, 48000));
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
                                 "Error: " + output +
                                 " is a symbolic link of another user in a shared folder: it is "
                                 "not followed"});
            EXPECT_EQ(FileContents(victim), "important");
        }
        EXPECT_FALSE(HoldsUnfinishedFile(folder));
        EXPECT_FALSE(HoldsUnfinishedFile(PathOf("victims")));
    }
}

// Paths come as Qt's file dialogs decode file names, in the local 8-bit encoding, and
// name the same files on the disk; the lines show them in UTF-8. Here that encoding is
// Latin-1, where every byte is a character.
TEST_F(FileJobTest, PathsNameTheFilesQtNamedWhateverTheEncoding) {
    QTextCodec* const was = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const std::string input = NoiseFile("in-\xe9.wav", 48000, 1, 0.5);
    const std::string output = PathOf("svc-out-\xff.wav");
    const auto requested = [](const std::string& name) {
        return QFile::decodeName(QByteArray::fromStdString(name)).toStdWString();
    };
    const auto shown = [](const std::string& name) {
        return QFile::decodeName(QByteArray::fromStdString(name)).toUtf8().toStdString();
    };
    EncodingInfo encode = Encoding(0, {}, {}, 48000);
    encode.inputs = {requested(input)};
    encode.outputs = {requested(output)};
    encode.scheduleKinds = {static_cast<int>(ScheduleKind::SingleCode)};
    encode.codeLists = {{"7"}};
    ProcessingController::Instance().StartEncoding(encode);
    ASSERT_TRUE(mRecorder.WaitFinished(1));
    EXPECT_EQ(JobLines(mRecorder.Texts()),
              (std::vector<std::string>{"Encoding of " + shown(input),
                                        "End of encoding of " + shown(input)}));
    EXPECT_EQ(ReadWav(output).dataSize, 48000u / 2 * 2);

    DecodingInfo decode = Decoding(0, input, 48000);
    decode.streamId = requested(output);
    ProcessingController::Instance().StartProcessing(decode);
    ASSERT_TRUE(mRecorder.WaitFinished(2));
    for (const std::string& text : mRecorder.Texts()) EXPECT_FALSE(StartsWith(text, "Error")) << text;
    QTextCodec::setCodecForLocale(was);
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
    // The user's own file, which it protected, in a folder where it may create files.
    fs::create_directory(PathOf("open"));
    fs::permissions(PathOf("open"), fs::perms::all);
    const std::string protectedOutput = PathOf("open/protected.wav");
    std::ofstream(protectedOutput) << "earlier work";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(protectedOutput.c_str(), 65534, 65534), 0);
    }
    fs::permissions(protectedOutput,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    struct Case {
        const char* what;
        std::string input, output, expected;
        bool unreadable;  // checked as an ordinary user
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
        // Replaced, its owner's protection would be overruled.
        {"output write-protected", wav, protectedOutput,
         "Error: " + protectedOutput + " is write-protected", true},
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
        EXPECT_EQ(FileContents(protectedOutput), "earlier work");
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
        EncodingInfo encoding = Encoding(0, {gShortenedPath}, {PathOf("out.wav")}, 48000);
        encoding.progressCallback = ShortenOnFirstProgress;
        DecodingInfo decoding = Decoding(0, gShortenedPath, 48000);
        decoding.progressCallback = ShortenOnFirstProgress;
        const std::vector<std::string> lines = c.encode ? LinesOf(encoding) : LinesOf(decoding);
        ASSERT_TRUE(gShortened);
        const std::string error =
            "Error: " + gShortenedPath + " ended early: the file became shorter while it was read";
        std::vector<std::string> expected;
        if (c.encode) expected.push_back("Encoding of " + gShortenedPath);
        expected.push_back(error);
        EXPECT_EQ(lines, expected);
        // Never an output padded with silence in place of what was lost.
        EXPECT_FALSE(fs::exists(PathOf("out.wav")));
    }
}

// A mono 16-bit file whose header gives `headerFrames` frames to the data that follows
// `before` (the chunks between "fmt " and "data").
void WriteCutWav(const std::string& path, std::uint32_t rate, std::uint16_t bits,
                 std::uint32_t headerFrames, const std::string& before, const std::string& data) {
    std::string s = "RIFF";
    PutU32(s, static_cast<std::uint32_t>(36 + before.size() + headerFrames * (bits / 8)));
    s += "WAVEfmt ";
    PutU32(s, 16);
    PutU16(s, 1);
    PutU16(s, 1);
    PutU32(s, rate);
    PutU32(s, rate * (bits / 8));
    PutU16(s, bits / 8);
    PutU16(s, bits);
    s += before + "data";
    PutU32(s, headerFrames * (bits / 8));
    std::ofstream(path, std::ios::binary) << s << data;
}

std::string Pcm16Bytes(std::size_t frames) {
    std::string bytes;
    for (const std::int16_t v : Noise(frames)) PutU16(bytes, static_cast<std::uint16_t>(v));
    return bytes;
}

// An interrupted recording or copy leaves a file that holds less than its header gives:
// both jobs say so once and go on with what it holds, the encode's output holding exactly
// that.
TEST_F(FileJobTest, AnInputCutShortBeforeItIsOpenedIsSaidAndUsedAsFarAsItGoes) {
    std::string oddList = "LIST";
    PutU32(oddList, 3);
    oddList += std::string("abc") + '\0';  // an odd chunk and its pad byte
    std::string eightBit;  // 8-bit samples: an odd data size
    for (std::size_t i = 0; i < 4001; ++i) eightBit.push_back(static_cast<char>(128 + i % 64));
    struct Case {
        const char* what;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint32_t headerFrames, heldFrames;
        std::string before, data;
        std::string said;  // how the line gives the two lengths; empty: no line
    };
    const Case cases[] = {
        {"one frame missing", 48000, 16, 48001, 48000, "", Pcm16Bytes(48000),
         "1.00000 s of the 1.00002 s"},
        {"half missing", 48000, 16, 96000, 48000, "", Pcm16Bytes(48000), "1.00 s of the 2.00 s"},
        {"most missing, after an odd chunk", 48000, 16, 60 * 48000, 27360, oddList,
         Pcm16Bytes(27360), "0.57 s of the 60.00 s"},
        {"half of an odd data size missing", 8000, 8, 8001, 4001, oddList, eightBit,
         "0.50 s of the 1.00 s"},
        {"half a frame missing", 48000, 16, 48000, 47999, "", Pcm16Bytes(48000).substr(0, 95999),
         "0.99998 s of the 1.00000 s"},
        {"only the pad byte of an odd data size missing", 8000, 8, 4001, 4001, oddList, eightBit,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = PathOf("cut.wav"), out = PathOf("out.wav");
        WriteCutWav(in, c.rate, c.bits, c.headerFrames, c.before, c.data);
        const std::vector<std::string> said =
            c.said.empty() ? std::vector<std::string>{}
                           : std::vector<std::string>{"Error: " + in + " holds " + c.said +
                                                      " its header gives; the rest is missing"};

        EXPECT_EQ(LinesOf(Decoding(0, in, 48000)), said);

        EncodingInfo request = Encoding(0, {in}, {out}, 48000);
        request.saveOriginalSampleRate = true;
        std::vector<std::string> expected{"Encoding of " + in};
        expected.insert(expected.end(), said.begin(), said.end());
        expected.push_back("End of encoding of " + in);
        EXPECT_EQ(LinesOf(request), expected);
        const WavInfo marked = ReadWav(out);
        ASSERT_TRUE(marked.valid);
        EXPECT_EQ(marked.dataSize, c.heldFrames * (c.bits / 8));
        EXPECT_EQ(marked.riffSize + 8, marked.fileSize);
    }
}

// Adds a second of sound to the input when the engine first reports progress: the job
// has opened the file by then and the pump is still reading it.
std::string gGrownPath;
std::atomic<bool> gGrown{false};
void GrowOnFirstProgress(void* context, double fraction) {
    if (!gGrown.exchange(true)) std::ofstream(gGrownPath, std::ios::binary | std::ios::app) << Pcm16Bytes(48000);
    JobRecorder::OnProgress(context, fraction);
}

// A streaming writer's header gives no size: the samples run to the end of the file as
// it was opened. One that is still being written grows while it is read, and the job goes
// on with what it held when opened: it says so.
TEST_F(FileJobTest, AnInputWithoutASizeThatGrowsWhileItIsReadIsSaidAndUsedAsOpened) {
    struct Case {
        const char* what;
        bool encode;
        std::uint32_t sizeField;
        bool grows;
    };
    const Case cases[] = {
        {"decoding, size 0", false, 0, true},
        {"encoding, size 0xFFFFFFFF", true, 0xFFFFFFFFu, true},
        {"encoding a file that does not grow", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A minute: the pump reads at most about 22 s ahead of the engine.
        gGrownPath = NoiseFile("growing.wav", 48000, 1, 60.0);
        {
            std::fstream f(gGrownPath, std::ios::in | std::ios::out | std::ios::binary);
            std::string field;
            PutU32(field, c.sizeField);
            f.seekp(40);
            f.write(field.data(), 4);
        }
        gGrown = !c.grows;
        const std::string out = PathOf("out.wav");
        EncodingInfo encoding = Encoding(0, {gGrownPath}, {out}, 48000);
        encoding.progressCallback = GrowOnFirstProgress;
        DecodingInfo decoding = Decoding(0, gGrownPath, 48000);
        decoding.progressCallback = GrowOnFirstProgress;
        const std::vector<std::string> lines = c.encode ? LinesOf(encoding) : LinesOf(decoding);
        ASSERT_TRUE(gGrown);
        std::vector<std::string> expected;
        if (c.encode) expected.push_back("Encoding of " + gGrownPath);
        if (c.grows)
            expected.push_back("Error: " + gGrownPath +
                               " grew while it was read: only the 60.00 s it held when it was "
                               "opened were read");
        if (c.encode) expected.push_back("End of encoding of " + gGrownPath);
        EXPECT_EQ(lines, expected);
        if (c.encode) {
            const WavInfo marked = ReadWav(out);
            ASSERT_TRUE(marked.valid);
            EXPECT_EQ(marked.dataSize, 60u * 48000u * 2u);
        }
    }
}

}  // namespace

namespace {

// A WAV header of 8-bit mono at 8 kHz, the data chunk's size given.
std::string EightBitHeader(std::uint32_t dataBytes) {
    std::string header = "RIFF";
    PutU32(header, 36 + dataBytes);
    header += "WAVEfmt ";
    PutU32(header, 16);
    PutU16(header, 1);
    PutU16(header, 1);
    PutU32(header, 8000);
    PutU32(header, 8000);
    PutU16(header, 1);
    PutU16(header, 8);
    header += "data";
    PutU32(header, dataBytes);
    return header;
}

// What cannot be done to its end is refused before anything is written, rather than found
// out after hours: an input longer than TVT1's engines count (2^32 - 1 frames at the
// working rate), which would be marked up to there and padded with silence, and an
// output longer than a WAV file holds. The inputs are 8-bit mono at 8 kHz, held sparse on
// the disk: 25 hours are 720 MB; a streaming header (a data size of 0xFFFFFFFF, "to the
// end of the file") gives 2^57 frames, whose count at 48 kHz leaves 64 bits.
TEST_F(FileJobTest, WhatCannotBeEncodedToItsEndIsRefusedBeforeAnythingIsWritten) {
    // Sparse files that large need a file system that takes them.
    SmallFileSystem huge(PathOf("huge"), 1u << 20);
    struct Case {
        const char* what;
        int scheme;
        std::uint32_t headerSize;
        std::uint64_t dataBytes;
        bool needsHugeFiles;
        bool tooLongForTVT1;  // else too long for a WAV output at the working rate
    };
    constexpr std::uint32_t k25Hours = 8000u * 3600u * 25u;
    const Case cases[] = {
        {"TVT1, 25 hours", 0, k25Hours, k25Hours, false, true},
        {"TVT1, 2^57 frames", 0, 0xFFFFFFFFu, std::uint64_t{1} << 57, true, true},
        // Six times as many bytes at 48 kHz: 5.2 GB.
        {"TVT2, 25 hours to the working rate", 1, k25Hours, k25Hours, false, false},
    };
    int finished = 0;
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsHugeFiles && !huge.Works()) {
            skipped = true;
            continue;
        }
        const std::string input = (c.needsHugeFiles ? huge.PathOf("in.wav") : PathOf("in.wav"));
        const std::string header = EightBitHeader(c.headerSize);
        std::ofstream(input, std::ios::binary | std::ios::trunc) << header;
        fs::resize_file(input, header.size() + c.dataBytes);
        const std::string out = PathOf("out.wav");
        const std::string line =
            c.tooLongForTVT1
                ? "Error: " + input + " is too long for TVT1: at 48000 Hz it takes at most 24 h 51 min"
                : "Error: " + out + " reached the 4 GiB size limit of a WAV file";

        std::size_t before = mRecorder.Texts().size();
        EncodingInfo request = Encoding(c.scheme, {input}, {out}, 48000);
        request.saveOriginalSampleRate = false;
        ProcessingController::Instance().StartEncoding(request);
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        auto texts = mRecorder.Texts();
        EXPECT_EQ(JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()}),
                  std::vector<std::string>{line});
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(HoldsUnfinishedFile(PathOf("")));
        if (!c.tooLongForTVT1) continue;

        before = texts.size();
        ProcessingController::Instance().StartProcessing(Decoding(c.scheme, input, 48000));
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        texts = mRecorder.Texts();
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before),
                                           texts.end()),
                  std::vector<std::string>{line});
    }

    // TVT2 counts no frames against TVT1's limit: its encode of the 25-hour input, to an
    // output at the input's rate that a WAV file holds, starts.
    const std::string input = PathOf("in.wav");
    const std::string out = PathOf("out.wav");
    const std::size_t before = mRecorder.Texts().size();
    EncodingInfo request = Encoding(1, {input}, {out}, 48000);
    request.saveOriginalSampleRate = true;
    ProcessingController::Instance().StartEncoding(request);
    // Its first line: the item's start, or why it cannot start.
    ASSERT_TRUE(mRecorder.WaitReports(before + 1, std::chrono::seconds(60)));
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(++finished, std::chrono::seconds(60)));
    const auto texts = mRecorder.Texts();
    EXPECT_EQ(JobLines({texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()}),
              (std::vector<std::string>{"Encoding of " + input, "Stopped encoding of " + input +
                                                                    ": nothing was written to " + out}));
    EXPECT_FALSE(fs::exists(out));
    if (skipped) GTEST_SKIP() << "no file system for a 2^57-byte sparse file could be mounted";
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

// An encode in a child process, as another instance of the program runs one: forked while
// no job runs, it waits until Succeeded is asked, then runs and tells how it ended.
class SecondEncode {
public:
    explicit SecondEncode(const std::function<bool()>& encode) {
        if (::pipe(mGo) != 0 || ::pipe(mDone) != 0) return;
        mPid = ::fork();
        if (mPid == 0) {
            char go = 0;
            const char ok = ::read(mGo[0], &go, 1) == 1 && encode() ? 1 : 0;
            if (::write(mDone[1], &ok, 1) != 1) ::_exit(1);
            ::_exit(0);
        }
    }
    ~SecondEncode() {
        for (int fd : {mGo[0], mGo[1], mDone[0], mDone[1]})
            if (fd >= 0) ::close(fd);
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    // Runs the encode and waits for its end.
    bool Succeeded() {
        if (mPid <= 0 || ::write(mGo[1], "g", 1) != 1) return false;
        char ok = 0;
        const bool told = ::read(mDone[0], &ok, 1) == 1;
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
        return told && ok == 1;
    }

private:
    int mGo[2] = {-1, -1}, mDone[2] = {-1, -1};
    pid_t mPid = -1;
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

    // A running encode's own unfinished file cannot be taken from it, by a lock or by a
    // second encode to the same name in another process, which leaves it in place and
    // publishes its own output.
    const std::string longInput = NoiseFile("long.wav", 48000, 2, 60.0);
    SecondEncode second([&] {
        ProcessingController::Instance().StartEncoding(Encoding(0, {input}, {out}, 48000));
        return mRecorder.WaitFinished(3) &&
               JobLines(mRecorder.Texts()).back() == "End of encoding of " + input;
    });
    ProcessingController::Instance().StartEncoding(Encoding(0, {longInput}, {out}, 48000));
    ASSERT_TRUE(mRecorder.WaitReport(
        [&](const Report& r) { return r.text == "Encoding of " + longInput; }));
    struct stat first;
    ASSERT_EQ(::stat((out + ".unfinished").c_str(), &first), 0);
    const int fd = ::open((out + ".unfinished").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_TRUE(second.Succeeded());
    EXPECT_EQ(ReadWav(out).dataSize, 48000u / 2 * 2);
    struct stat after;
    ASSERT_EQ(::stat((out + ".unfinished").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, first.st_ino);
    ProcessingController::Instance().StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(3));
}

// The other encode's moves in the moment between the creation of an unfinished file and
// its lock: its clean-up takes the file, not yet locked, for a killed encode's and removes
// it, and it creates its own under that name, which it then leaves empty.
std::atomic<int> gLockCalls{0};
int RivalBeforeTheFirstLock(int fd, int operation) {
    if (gLockCalls++ == 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        std::string name(4096, '\0');
        const ssize_t n = ::readlink(link, name.data(), name.size());
        if (n > 0) {
            name.resize(static_cast<std::size_t>(n));
            ::unlink(name.c_str());
            ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        }
    }
    return ::flock(fd, operation);
}

// A file system that keeps no locks.
int NoLocks(int, int) {
    errno = ENOLCK;
    return -1;
}

// Where its unfinished file cannot be locked as planned, an encode still publishes the
// file it wrote, and only that one: past a rival that took its name in the moment before
// the lock, on a file system without locks, and under a umask that leaves its owner no
// right to read the file.
TEST_F(FileJobTest, AnEncodePublishesTheFileItWroteWhateverTheLock) {
    const std::string input = NoiseFile("in.wav", 48000, 1, 0.5);
    fs::create_directory(PathOf("open"));
    fs::permissions(PathOf("open"), fs::perms::all);
    const std::string out = PathOf("open/out.wav");
    struct Case {
        const char* what;
        ProcessingController::LockCall lock;
        mode_t umask;
        bool ordinaryUser;
    };
    const Case cases[] = {
        {"a rival between creation and lock", RivalBeforeTheFirstLock, 022, false},
        {"no locks", NoLocks, 022, false},
        {"no right to read", nullptr, 0466, true},
    };
    ProcessingController& controller = ProcessingController::Instance();
    int finished = 0;
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out);
        gLockCalls = 0;
        controller.SetUnfinishedLockForTesting(c.lock);
        const mode_t mask = ::umask(c.umask);
        {
            OrdinaryUserFiles access(c.ordinaryUser);
            if (!access.Works()) {
                skipped = true;
                ::umask(mask);
                continue;
            }
            controller.StartEncoding(Encoding(0, {input}, {out}, 48000));
            ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        }
        ::umask(mask);
        controller.SetUnfinishedLockForTesting(nullptr);
        EXPECT_EQ(JobLines(mRecorder.Texts()).back(), "End of encoding of " + input);
        EXPECT_EQ(ReadWav(out).dataSize, 48000u / 2 * 2);
        // Nothing of this encode's own is left; the rival's file is the rival's.
        for (const auto& entry : fs::directory_iterator(PathOf("open"))) {
            if (entry.path().filename() != "out.wav") {
                EXPECT_TRUE(c.lock == RivalBeforeTheFirstLock && fs::file_size(entry) == 0)
                    << entry.path();
            }
        }
        fs::remove(out + ".unfinished");
    }
    if (skipped) GTEST_SKIP() << "running as root, and the file-system user id cannot be changed";
}

}  // namespace
