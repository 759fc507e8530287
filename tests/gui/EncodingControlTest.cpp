// Encoding from the window, end to end: real WAV files dropped on the real encoder window,
// the real controller and engines, and the marked outputs decoded again in the Decoder
// tab of the same window.

#include "EncodingTestSupport.h"

#include "service/controller/ProcessingController.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tonvane::test {
namespace {

namespace fs = std::filesystem;

using EncodingControlTest = EncodingWindowTest;

// The expected detections of one marked output: code and the span of seconds in which
// the Decoder tab must report it.
struct Expected {
    std::string code;
    double from, to;
};

TEST_F(EncodingControlTest, TwoFilesAreEncodedAndTheirCodesDecodeAgainWithEitherScheme) {
    // One 44.1 kHz stereo file with insertion points, one 48 kHz mono file with a name
    // beyond ASCII and a sequence, once per scheme.
    const std::string song = PathOf("song.wav");
    const std::string choir = PathOf(kNonAsciiStem + ".wav");
    WriteMusicWav(song, 44100, 2, 24.0, 1);
    WriteMusicWav(choir, 48000, 1, 16.0, 2);
    const std::string songOut = PathOf("song encoded[8].wav");
    const std::string choirOut = PathOf(kNonAsciiStem + " encoded[8].wav");

    struct Case {
        QAction* scheme;
        std::vector<Expected> song, choir;
    };
    // A scheme 0 message ends at its insertion point, and a sequence runs its 4.5 s
    // messages back to back; scheme 1 marks 1 s either side of an insertion point, and
    // a sequence changes code every 2 s. The sequence repeats until the file ends.
    const Case cases[] = {
        {Window().mSchemeTVT1,
         {{"5", 7.6, 8.8}, {"6", 19.6, 20.8}},
         {{"10", 4.0, 5.3}, {"11", 8.5, 9.8}, {"12", 13.0, 14.3}}},
        {Window().mSchemeTVT2,
         {{"5", 6.8, 9.2}, {"6", 18.8, 21.2}},
         {{"10", -0.1, 2.2}, {"11", 1.8, 4.2}, {"12", 3.8, 6.2}, {"10", 5.8, 8.2},
          {"11", 7.8, 10.2}, {"12", 9.8, 12.2}, {"10", 11.8, 14.2}, {"11", 13.8, 16.1}}},
    };
    std::size_t lineCountBefore = 0;
    bool outputsExist = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme->text().toStdString());
        c.scheme->trigger();
        if (c.scheme == Window().mSchemeTVT2) UseStrength(kTVT2Strength);
        EncoderWindow& encoder = OpenFileEncoder();
        DropOnWindow(encoder, {song, choir});
        ASSERT_EQ(EncodingTabCount(), 2);
        EXPECT_EQ(Field(0, "mOutputEdit")->text(), Q(songOut));
        EXPECT_EQ(Field(1, "mOutputEdit")->text(), Q(choirOut));
        UseInsertionPoints(0, "5 6", "8000 20000");
        UseSequence(1, "10", "12", "", true);

        // The second run writes where the first did: one question for both, and Yes
        // replaces them.
        ModalDriver driver;
        if (outputsExist)
            driver.Expect("Replace Confirmation",
                          Q("These files already exist:\n" + songOut + "\n" + choirOut +
                            "\nDo you want to replace them?"),
                          ModalDriver::ClickButton(QMessageBox::Yes));
        PressOk();
        EXPECT_TRUE(driver.Finish());
        outputsExist = true;
        // Running at once: the play button stays in view but cannot be pressed.
        EXPECT_FALSE(encoder.isVisible());
        EXPECT_EQ(Window().tabWidget->currentIndex(), 1);
        EXPECT_TRUE(Window().mRunning);
        EXPECT_FALSE(Window().mPlay->isEnabled());
        EXPECT_FALSE(Window().mPlayBase->isHidden());
        EXPECT_FALSE(Window().mClearEncodingButton->isEnabled());
        ASSERT_TRUE(WaitIdle(std::chrono::seconds(30)));

        EXPECT_EQ(JobLines(EncodingCache()), CompleteRunLines({song, choir}));
        EXPECT_TRUE(RedLines().empty()) << RedLines().front().toStdString();
        EXPECT_GE(Window().mEncodingProgressBar->value(), 99);
        // Earlier runs' lines stay on screen; the cache holds only this run's.
        EXPECT_EQ(ListLines(Window().mListWidgetEncoding).size(),
                  lineCountBefore + EncodingCache().size());
        lineCountBefore = static_cast<std::size_t>(Window().mListWidgetEncoding->count());

        const WavInfo a = ReadWav(songOut), b = ReadWav(choirOut);
        EXPECT_TRUE(a.valid && a.channels == 2 && a.dataSize + 44 == a.fileSize);
        EXPECT_TRUE(b.valid && b.channels == 1 && b.dataSize + 44 == b.fileSize);
        // The built-in settings write each output at its input's rate.
        EXPECT_EQ(a.sampleRate, 44100u);
        EXPECT_EQ(b.sampleRate, 48000u);

        for (const auto& [path, expected] :
             {std::pair{songOut, c.song}, std::pair{choirOut, c.choir}}) {
            SCOPED_TRACE(path);
            const std::vector<Detection> found = DecodeInDecoderTab(path);
            std::vector<std::string> codes;
            for (const Expected& e : expected) {
                EXPECT_TRUE(DetectedBetween(found, e.code, e.from, e.to))
                    << e.code << " between " << e.from << " and " << e.to << " s; found "
                    << Describe(found);
                codes.push_back(e.code);
            }
            EXPECT_TRUE(OtherThan(found, codes).empty()) << Describe(found);
        }
    }
}

// An input the job could not read is refused in the window, which keeps every field for
// the user to mend; nothing starts.
TEST_F(EncodingControlTest, AnInputThatIsNoWavFileIsRefusedInTheWindowWithTheFieldsKept) {
    const std::string good = PathOf("good.wav");
    WriteMusicWav(good, 48000, 2, 1.0);
    std::string header;
    {
        std::ifstream in(good, std::ios::binary);
        header.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string text = PathOf("notes.wav");
    const std::string cut = PathOf("cut.wav");
    std::ofstream(text) << "these are notes, not audio";
    std::ofstream(cut, std::ios::binary) << header.substr(0, 30);
    for (const std::string& input : {text, cut}) {
        SCOPED_TRACE(input);
        EncoderWindow& encoder = OpenFileEncoder();
        DropOnWindow(encoder, {good, input});
        ASSERT_EQ(EncodingTabCount(), 2);
        UseSingle(0, "7");
        UseSingle(1, "8");
        const QString output = Field(1, "mOutputEdit")->text();
        ModalDriver driver;
        driver.Expect("A problem with the input WAV file",
                      "There is a problem with the input WAV file. The file is not a WAV file "
                      "that can be read.",
                      ModalDriver::ClickButton(QMessageBox::Ok));
        PressOk();
        EXPECT_TRUE(driver.Finish());
        EXPECT_TRUE(encoder.isVisible());
        EXPECT_EQ(Window().tabWidget->currentIndex(), 0);
        EXPECT_EQ(Tabs(encoder)->currentIndex(), 1);
        EXPECT_EQ(EncodingTabCount(), 2);
        EXPECT_EQ(Field(0, "mInputEdit")->text(), Q(good));
        EXPECT_EQ(Field(1, "mInputEdit")->text(), Q(input));
        EXPECT_EQ(Field(1, "mOutputEdit")->text(), output);
        EXPECT_EQ(Field(1, "mSingleWatermark")->text(), "8");
        ProcessEventsFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(IsIdle());
        EXPECT_TRUE(EncodingCache().empty());
        EXPECT_FALSE(fs::exists(PathOf("good encoded[8].wav")));
        encoder.close();
    }
}

// An output that exists is replaced only when the user says so, once for the job; No
// keeps the window as it was and the file untouched. A path the save dialog gave was
// asked about there.
TEST_F(EncodingControlTest, AnExistingOutputIsReplacedOnlyAfterTheQuestion) {
    const std::string input = PathOf("song.wav");
    WriteMusicWav(input, 48000, 2, 1.0);
    const std::string output = PathOf("song encoded[8].wav");
    const std::string earlier = "an earlier run's output";
    std::ofstream(output) << earlier;
    const auto contents = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const QString question = Q(output + " already exists. Do you want to replace it?");

    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {input});
    UseSingle(0, "7");
    {
        ModalDriver driver;
        driver.Expect("Replace Confirmation", question, [](QWidget* box) {
            // No is what Enter gives.
            auto* message = qobject_cast<QMessageBox*>(box);
            EXPECT_EQ(message->defaultButton(), message->button(QMessageBox::No));
            message->button(QMessageBox::No)->click();
        });
        PressOk();
        EXPECT_TRUE(driver.Finish());
    }
    EXPECT_TRUE(encoder.isVisible());
    EXPECT_EQ(Field(0, "mInputEdit")->text(), Q(input));
    EXPECT_EQ(Field(0, "mOutputEdit")->text(), Q(output));
    EXPECT_EQ(Field(0, "mSingleWatermark")->text(), "7");
    ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(IsIdle());
    EXPECT_EQ(contents(output), earlier);

    {
        ModalDriver driver;
        driver.Expect("Replace Confirmation", question, ModalDriver::ClickButton(QMessageBox::Yes));
        PressOk();
        EXPECT_TRUE(driver.Finish());
    }
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(30)));
    EXPECT_EQ(JobLines(EncodingCache()), CompleteRunLines({input}));
    const WavInfo replaced = ReadWav(output);
    EXPECT_TRUE(replaced.valid && replaced.dataSize == 48000u * 2 * 2);

    // Chosen in the save dialog (which asks itself, and is told Yes here): no second
    // question.
    EncoderWindow& again = OpenFileEncoder();
    DropOnWindow(again, {input});
    UseSingle(0, "8");
    {
        ModalDriver driver;
        driver.Expect("Save As", "", ModalDriver::ChooseFile(Q(output)));
        driver.Expect("Save As", "song encoded[8].wav already exists.\nDo you want to replace it?",
                      ModalDriver::ClickButton(QMessageBox::Yes));
        Field<QPushButton>(0, "mSelectOutput")->click();
        EXPECT_TRUE(driver.Finish());
    }
    EXPECT_EQ(Field(0, "mOutputEdit")->text(), Q(output));
    BoxRecorder boxes;
    PressOk();
    EXPECT_EQ(boxes.Boxes(), std::vector<BoxRecorder::Box>{});
    EXPECT_FALSE(again.isVisible());
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(30)));
    EXPECT_EQ(JobLines(EncodingCache()), CompleteRunLines({input}));
}

TEST_F(EncodingControlTest, AFailingItemEndsTheRunAndKeepsTheOutputsBeforeIt) {
    const std::string good = PathOf("good.wav");
    const std::string broken = PathOf("broken.wav");
    const std::string after = PathOf("after.wav");
    WriteMusicWav(good, 48000, 2, 2.0);
    WriteMusicWav(after, 48000, 2, 2.0);
    // Read by the window, refused by the job: TVT1 marks mono and stereo only.
    WriteMusicWav(broken, 48000, 3, 2.0);
    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {good, broken, after});
    for (int tab = 0; tab < 3; ++tab) UseSingle(tab, "7");
    PressOk();
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(20)));

    const std::vector<std::string> lines = JobLines(EncodingCache());
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              CompleteRunLines({good}));
    EXPECT_EQ(RedLines(), std::vector<QString>{Q(lines[2])});
    EXPECT_TRUE(Q(lines[2]).contains(Q(broken))) << lines[2];
    const WavInfo done = ReadWav(PathOf("good encoded[8].wav"));
    EXPECT_TRUE(done.valid);
    EXPECT_EQ(done.dataSize, 48000u * 2 * 4);
    EXPECT_FALSE(fs::exists(PathOf("broken encoded[8].wav")));
    EXPECT_FALSE(fs::exists(PathOf("after encoded[8].wav")));
}

// Every value a run depends on, each different from its default.
class EncodingRequestTest : public EncodingWindowTest {
protected:
    CloudSettings Settings() override {
        CloudSettings cloud = TestCloudSettings();
        cloud.key = 777;
        cloud.encoderFrameSize = 4096;
        cloud.encoderSampleRate = 44100;
        cloud.bandwidth = {500, 12000};
        cloud.watermarkAlpha = 2.5;
        cloud.transientFilter = true;
        cloud.transientFilterLimit = 0.25;
        cloud.antiReverberationFilter = true;
        cloud.encoderSaveOriginalSampleRate = true;
        cloud.encodingFrequency = 1000;
        cloud.encodingDuration = 2000;
        cloud.encodingStart = 300;
        return cloud;
    }
};

TEST_F(EncodingRequestTest, TheRequestCarriesTheJobListsAndTheMenusValues) {
    Window().mHexadecimal->trigger();
    Window().mSchemeTVT2->trigger();
    Window().mUseMinimal->trigger();
    Window().mCRC6->trigger();
    Window().action12_2->trigger();
    const std::string a = PathOf("a.wav"), b = PathOf("b.wav");
    WriteMusicWav(a, 48000, 2, 1.0);
    WriteMusicWav(b, 48000, 1, 1.0);
    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {a, b});
    UseSingle(0, "ab");
    UseSequence(1, "a", "c", "", false);
    PressOk();
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(30)));

    const EncodingInfo& r = Window().mLastEncodingInfo;
    EXPECT_EQ(r.scheduleKinds, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.inputs, (std::vector<std::wstring>{Q(a).toStdWString(), Q(b).toStdWString()}));
    EXPECT_EQ(r.outputs, (std::vector<std::wstring>{Q(PathOf("a encoded[12].wav")).toStdWString(),
                                                      Q(PathOf("b encoded[12].wav")).toStdWString()}));
    EXPECT_FALSE(r.outputIsDevice);
    EXPECT_EQ(r.codeLists, (std::vector<CodeList>{{"ab"}, {"a", "c", "0"}}));
    EXPECT_EQ(r.key, 777u);
    EXPECT_EQ(r.codeBase, 16);
    EXPECT_EQ(r.payload, 12);
    EXPECT_EQ(r.encodingFrequency, 1000u);
    EXPECT_EQ(r.encodingDuration, 2000u);
    EXPECT_EQ(r.encodingStart, 300u);
    EXPECT_EQ(r.frameSize, 4096u);
    EXPECT_EQ(r.sampleRate, 44100u);
    EXPECT_EQ(r.bandwidthStart, 500u);
    EXPECT_EQ(r.bandwidthEnd, 12000u);
    EXPECT_EQ(r.crc, 6u);
    EXPECT_TRUE(r.antiReverberationFilter);
    EXPECT_TRUE(r.transientFilter);
    EXPECT_TRUE(r.saveOriginalSampleRate);
    EXPECT_FALSE(r.realTime);
    EXPECT_TRUE(r.minimal);
    EXPECT_EQ(r.transientFilterLimit, 0.25);
    EXPECT_EQ(r.watermarkAlpha, 2.5);
    EXPECT_EQ(r.context, &Window());
    EXPECT_EQ(r.scheme, 1);
    EXPECT_EQ(r.askUserCallback, &MainWindow::OnEncodingQuestion);
    EXPECT_EQ(r.reportCallback, &MainWindow::OnEncodingReport);
    EXPECT_EQ(r.progressCallback, &MainWindow::OnEncodingProgress);
    // The run used them: the outputs keep their input's rate.
    EXPECT_EQ(ReadWav(PathOf("a encoded[12].wav")).sampleRate, 48000u);
    EXPECT_TRUE(RedLines().empty()) << RedLines().front().toStdString();
}

// A value from the settings document that no job can run with.
class UnusableSettingsTest : public EncodingWindowTest {
protected:
    CloudSettings Settings() override {
        CloudSettings cloud = TestCloudSettings();
        cloud.encoderFrameSize = 3000;
        return cloud;
    }
};

TEST_F(UnusableSettingsTest, AnUnusableEncoderSettingRefusesTheStartAndKeepsTheInputs) {
    const std::string input = PathOf("in.wav");
    WriteMusicWav(input, 48000, 2, 1.0);
    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {input});
    UseSingle(0, "7");
    ModalDriver driver;
    driver.Expect("Incorrect Value",
                  "Encoder Frame Size = 3000\nMake sure the value is greater than 0 and it's a "
                  "power of 2",
                  ModalDriver::Accept());
    PressOk();
    EXPECT_TRUE(encoder.isVisible());
    EXPECT_EQ(Field(0, "mInputEdit")->text(), Q(input));
    EXPECT_EQ(Window().tabWidget->currentIndex(), 0);
    EXPECT_FALSE(ProcessingController::Instance().IsRunning());
    EXPECT_TRUE(IsIdle());
    EXPECT_EQ(Window().mListWidgetEncoding->count(), 0);
    encoder.findChild<QPushButton*>("mCancel")->click();
    EXPECT_TRUE(driver.Finish());
    EXPECT_FALSE(fs::exists(PathOf("in encoded[8].wav")));
}

// Long enough that Stop and menu changes land while the first item is encoded.
constexpr double kLongSeconds = 240.0;

TEST_F(EncodingControlTest, StopDuringAMultiFileRunLeavesNoOutputAndTouchesNoLaterOne) {
    const std::string first = PathOf("first.wav");
    const std::string second = PathOf("second.wav");
    WriteMusicWav(first, 44100, 2, kLongSeconds);
    WriteMusicWav(second, 48000, 1, 2.0);
    const std::string firstOut = PathOf("first encoded[8].wav");
    const std::string secondOut = PathOf("second encoded[8].wav");
    std::ofstream(secondOut) << "earlier work";

    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {first, second});
    UseSingle(0, "7");
    UseSingle(1, "8");
    {
        // Allowed to replace it, but the stop comes first.
        ModalDriver replace;
        replace.Expect("Replace Confirmation",
                       Q(secondOut + " already exists. Do you want to replace it?"),
                       ModalDriver::ClickButton(QMessageBox::Yes));
        PressOk();
        EXPECT_TRUE(replace.Finish());
    }
    ASSERT_TRUE(WaitUntil([&] { return Window().mEncodingProgressBar->value() >= 5; }));
    EXPECT_TRUE(Shows("Encoding of " + first + " "));
    EXPECT_FALSE(IsIdle());

    ModalDriver driver;
    driver.Expect("Abort Confirmation", "Are you sure you want to interrupt a current processing",
                  ModalDriver::ClickButton(QMessageBox::Yes));
    Window().mStopFileEncoding->click();
    EXPECT_TRUE(driver.Finish());
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(10)));

    // The log says that the item was stopped, and the bar no longer shows how far it got.
    const std::string stopped =
        "Stopped encoding of " + first + ": nothing was written to " + firstOut + " ";
    ASSERT_TRUE(WaitUntil([&] { return Shows(stopped); }));
    ASSERT_TRUE(WaitUntil([&] { return Window().mEncodingProgressBar->value() == 0; }));
    EXPECT_EQ(JobLines(EncodingCache()),
              (std::vector<std::string>{"Encoding of " + first + " ", stopped}));
    EXPECT_TRUE(RedLines().empty()) << RedLines().front().toStdString();
    EXPECT_FALSE(fs::exists(firstOut));
    EXPECT_FALSE(fs::exists(firstOut + ".unfinished"));
    std::ifstream kept(secondOut);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier work");
}

TEST_F(EncodingControlTest, AFullDiskEndsTheRunWithItsReasonAndLeavesNoOutput) {
    SmallFileSystem small(PathOf("small"), 2u << 20);
    if (!small.Works()) GTEST_SKIP() << "no small file system could be mounted for the full disk";
    // 30 s of stereo at 48 kHz take 5.76 MB: the disk fills about a third of the way in.
    const std::string input = PathOf("long.wav");
    WriteMusicWav(input, 48000, 2, 30.0);
    const std::string output = small.PathOf("long encoded[8].wav");
    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {input});
    Field(0, "mOutputEdit")->setText(Q(output));
    UseSingle(0, "7");
    PressOk();
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(60)));

    const std::string error = "Error: cannot write " + output + " (No space left on device) ";
    ASSERT_TRUE(WaitUntil([&] { return Shows(error); }));
    ASSERT_TRUE(WaitUntil([&] { return Window().mEncodingProgressBar->value() == 0; }));
    EXPECT_EQ(JobLines(EncodingCache()),
              (std::vector<std::string>{"Encoding of " + input + " ", error}));
    EXPECT_EQ(RedLines(), std::vector<QString>{Q(error)});
    EXPECT_TRUE(fs::is_empty(PathOf("small")));
}

TEST_F(EncodingControlTest, MenuChangesDuringARunNeitherStopItNorStartDecoding) {
    const std::string first = PathOf("first.wav");
    const std::string second = PathOf("second.wav");
    const double seconds = 60.0;
    WriteMusicWav(first, 44100, 2, seconds);
    WriteMusicWav(second, 48000, 1, 2.0);
    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {first, second});
    UseSingle(0, "7");
    UseSingle(1, "8");
    PressOk();
    ASSERT_TRUE(WaitUntil([&] { return Shows("Encoding of " + first + " "); }));

    // A display-only change, a decoder setting and the scheme.
    Window().mMenuShowAdvancedSettings->trigger();
    Window().action12->trigger();
    Window().mSchemeTVT2->trigger();
    ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(IsIdle());
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(60)));

    EXPECT_EQ(JobLines(EncodingCache()), CompleteRunLines({first, second}));
    const WavInfo a = ReadWav(PathOf("first encoded[8].wav"));
    EXPECT_NEAR(a.dataSize / 4.0, 44100 * seconds, 2.0);
    EXPECT_EQ(ReadWav(PathOf("second encoded[8].wav")).dataSize, 48000u * 2 * 2);
    // No live decoding was started in the encoding's place.
    ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(ProcessingController::Instance().IsRunning());
    EXPECT_TRUE(IsIdle());
}

}  // namespace
}  // namespace tonvane::test
