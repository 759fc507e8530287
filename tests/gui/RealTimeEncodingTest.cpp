// Encoding from the window on the private sound server's devices (tests/env/pulse.sh):
// real time from an input device into an output device or a WAV file, and the abort
// question when encoding is asked for during live decoding.

#include "EncodingTestSupport.h"

#include "service/controller/ProcessingController.h"
#include "tests/audio/AudioTestSupport.h"

#include <QAudioDeviceInfo>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <thread>

namespace tonvane::test {
namespace {

constexpr std::uint32_t kRate = kDeviceRate;
const QString kSaveToDisk = QStringLiteral("Save To Disk (Canonical WAVE File)");

class RealTimeEncodingTest : public EncodingWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(SoundServerReady());
        EncodingWindowTest::SetUp();
    }
    // Picks an entry of a device combo of the real-time tab, as a user does.
    void Choose(const char* combo, const QString& entry) {
        auto* box = Field<QComboBox>(0, combo);
        ASSERT_NE(box, nullptr);
        const int index = box->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString() << " is not offered";
        box->setCurrentIndex(index);
    }
    // Plays music into the default sink while the window goes on handling events.
    void PlayMusic(double seconds, std::uint32_t seed) {
        const std::vector<std::int16_t> music = MusicLike(kRate, 2, seconds, seed);
        std::atomic<bool> done{false};
        std::thread player([&] {
            PlayWithPaplay(music, kOutSink);
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done.load(); },
                              std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000)));
        player.join();
    }
    void StopWithConsent() {
        ModalDriver driver;
        driver.Expect("Abort Confirmation",
                      "Are you sure you want to interrupt a current processing",
                      ModalDriver::ClickButton(QMessageBox::Yes));
        Window().mStopFileEncoding->click();
        EXPECT_TRUE(driver.Finish());
        EXPECT_TRUE(WaitIdle(std::chrono::seconds(10)));
    }
    static bool AllAre(const std::vector<Detection>& found, const std::string& code) {
        if (found.empty()) return false;
        for (const Detection& d : found)
            if (d.code != code) return false;
        return true;
    }
};

TEST_F(RealTimeEncodingTest, FromAnInputDeviceIntoAnOutputDevice) {
    Window().mSchemeTVT2->trigger();
    UseStrength(kTVT2Strength);
    EncoderWindow& encoder = OpenRealTimeEncoder();
    ASSERT_EQ(EncodingTabCount(), 1);
    Choose("mInputDeviceSelect", kOutSource);
    Choose("mOutputDeviceSelect", kAltSink);
    UseSingle(0, "7");
    PressOk();
    EXPECT_FALSE(encoder.isVisible());
    EXPECT_EQ(Window().tabWidget->currentIndex(), 1);
    const EncodingInfo& request = Window().mLastEncodingInfo;
    EXPECT_TRUE(request.realTime);
    EXPECT_EQ(request.inputs, std::vector<std::wstring>{kOutSource.toStdWString()});
    EXPECT_EQ(request.outputs, std::vector<std::wstring>{kAltSink.toStdWString()});
    EXPECT_TRUE(request.outputIsDevice);

    // Running, visibly: the bar busy for a run without an end, and one line once the
    // output device plays.
    EXPECT_EQ(Window().mEncodingProgressBar->maximum(), 0);
    const std::string started = "Real-time encoding from tonvane_in to tonvane_alt";
    const auto startLines = [&] {
        int n = 0;
        for (const std::string& line : ListLines(Window().mListWidgetEncoding))
            n += line.rfind(started, 0) == 0;
        return n;
    };
    Parec recorder(kAltSource);
    EXPECT_TRUE(WaitUntil([&] { return startLines() > 0; }, kDeviceWait))
        << ::testing::PrintToString(ListLines(Window().mListWidgetEncoding));
    PlayMusic(6.0, 9);
    EXPECT_FALSE(IsIdle());
    EXPECT_EQ(startLines(), 1);
    StopWithConsent();
    EXPECT_EQ(Window().mEncodingProgressBar->maximum(), 100);
    const std::vector<std::int16_t> recorded = recorder.Stop();
    ASSERT_GT(recorded.size(), kRate * 2u * 2u);
    WriteWav16(PathOf("recorded.wav"), kRate, 2, recorded);
    const std::vector<Detection> found = DecodeInDecoderTab(PathOf("recorded.wav"));
    EXPECT_TRUE(AllAre(found, "7")) << Describe(found);
}

TEST_F(RealTimeEncodingTest, FromAnInputDeviceIntoAWavFile) {
    Window().mSchemeTVT2->trigger();
    UseStrength(kTVT2Strength);
    OpenRealTimeEncoder();
    Choose("mInputDeviceSelect", kOutSource);
    Choose("mOutputDeviceSelect", kSaveToDisk);
    const std::string live = PathOf("live \u00e9t\u00e9.wav");
    ASSERT_NE(Field(0, "mOutputEdit"), nullptr);
    Field(0, "mOutputEdit")->setText(Q(live));
    UseSingle(0, "7");
    PressOk();
    const EncodingInfo& request = Window().mLastEncodingInfo;
    EXPECT_EQ(request.outputs, std::vector<std::wstring>{Q(live).toStdWString()});
    EXPECT_FALSE(request.outputIsDevice);

    PlayMusic(6.0, 11);
    StopWithConsent();
    const WavInfo wav = ReadWav(live);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.formatTag, 1);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, kRate);
    EXPECT_EQ(wav.dataSize + 44, wav.fileSize);
    EXPECT_EQ(wav.riffSize + 8, wav.fileSize);
    EXPECT_GT(wav.dataSize, kRate * 4u * 3u);
    const std::vector<Detection> found = DecodeInDecoderTab(live);
    EXPECT_TRUE(AllAre(found, "7")) << Describe(found);
}

// An output device plugged in after the program started is offered; pulled out during
// the run, it ends the job with a red line naming it rather than playing elsewhere.
TEST_F(RealTimeEncodingTest, APluggedOutputIsOfferedAndPullingItOutEndsTheJob) {
    struct Plugged {
        QString module = Pactl({"load-module", "module-null-sink", "sink_name=tonvane_plugged",
                                "rate=48000", "format=s16le", "channels=2"});
        void Unplug() {
            if (!module.isEmpty()) Pactl({"unload-module", module});
            module.clear();
        }
        ~Plugged() { Unplug(); }
    } plugged;
    ASSERT_FALSE(plugged.module.isEmpty());
    OpenRealTimeEncoder();
    auto* inputs = Field<QComboBox>(0, "mInputDeviceSelect");
    ASSERT_NE(inputs, nullptr);
    EXPECT_GE(inputs->findText("tonvane_plugged.monitor"), 0);
    Choose("mInputDeviceSelect", kOutSource);
    Choose("mOutputDeviceSelect", "tonvane_plugged");
    UseSingle(0, "7");
    PressOk();
    ASSERT_EQ(Window().mLastEncodingInfo.outputs, std::vector<std::wstring>{L"tonvane_plugged"});
    ProcessEventsFor(std::chrono::milliseconds(1500));
    ASSERT_FALSE(IsIdle()) << ::testing::PrintToString(ListLines(Window().mListWidgetEncoding));

    plugged.Unplug();
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(RedLines(),
              std::vector<QString>{"Error: the output device tonvane_plugged stopped working "});
    EXPECT_EQ(JobLines(EncodingCache()),
              std::vector<std::string>{"Error: the output device tonvane_plugged stopped working "});
}

// A device the sound system lists but cannot open is not offered; one that could be
// opened when it was listed and cannot any more ends the job at once with its error.
TEST_F(RealTimeEncodingTest, AnOutputDeviceThatCannotBeOpenedEndsTheJobWithItsError) {
    QString unopenable;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
        if (!device.deviceName().isEmpty() && !device.isFormatSupported(device.preferredFormat()))
            unopenable = device.deviceName();
    if (unopenable.isEmpty()) GTEST_SKIP() << "every output device the system lists opens";
    SCOPED_TRACE(unopenable.toStdString());

    OpenRealTimeEncoder();
    auto* outputs = Field<QComboBox>(0, "mOutputDeviceSelect");
    ASSERT_NE(outputs, nullptr);
    EXPECT_EQ(outputs->findText(unopenable), -1);
    EXPECT_GE(outputs->findText(kAltSink), 0);
    // As if it had gone away since the window listed it.
    outputs->insertItem(0, unopenable);
    Choose("mInputDeviceSelect", kOutSource);
    Choose("mOutputDeviceSelect", unopenable);
    UseSingle(0, "7");
    PressOk();
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(20)));
    const std::string line = "Error: the output device " + unopenable.toStdString() +
                             " cannot be opened ";
    EXPECT_EQ(RedLines(), std::vector<QString>{Q(line)});
    EXPECT_EQ(JobLines(EncodingCache()), std::vector<std::string>{line});
}

TEST_F(RealTimeEncodingTest, EncodingDuringLiveDecodingAsksFirst) {
    QAction* source = nullptr;
    for (QAction* entry : Window().mSelectASource->actions())
        if (entry->text() == kOutSource) source = entry;
    ASSERT_NE(source, nullptr);
    source->trigger();
    Window().mPlay->click();
    ASSERT_TRUE(WaitUntil([&] { return ProcessingController::Instance().IsRunning(); }));
    ASSERT_FALSE(Window().mClearLeftCacheButton->isEnabled());

    // Long enough that the stopped decode's Finished arrives while the encoding runs.
    const std::string input = PathOf("song.wav");
    WriteMusicWav(input, 44100, 2, 90.0);
    struct Case {
        int button;
        bool encodes;
    };
    for (const Case c : {Case{QMessageBox::No, false}, Case{QMessageBox::Yes, true}}) {
        SCOPED_TRACE(c.encodes ? "Yes" : "No");
        EncoderWindow& encoder = OpenFileEncoder();
        DropOnWindow(encoder, {input});
        UseSingle(0, "7");
        ModalDriver driver;
        driver.Expect("Abort Confirmation",
                      "Are you sure you want to interrupt a current processing",
                      ModalDriver::ClickButton(c.button));
        PressOk();
        if (!c.encodes) {
            // The encoder window keeps its inputs; live decoding goes on.
            EXPECT_TRUE(encoder.isVisible());
            EXPECT_EQ(Field(0, "mInputEdit")->text(), Q(input));
            EXPECT_TRUE(ProcessingController::Instance().IsRunning());
            EXPECT_TRUE(Window().mLastDecodingInfo.streamId == kOutSource.toStdWString());
            EXPECT_FALSE(Window().mClearLeftCacheButton->isEnabled());
            EXPECT_EQ(Window().tabWidget->currentIndex(), 0);
            encoder.findChild<QPushButton*>("mCancel")->click();
            EXPECT_TRUE(driver.Finish());
            ProcessEventsFor(std::chrono::milliseconds(300));
            EXPECT_TRUE(ProcessingController::Instance().IsRunning());
            EXPECT_FALSE(Window().mClearLeftCacheButton->isEnabled());
            continue;
        }
        EXPECT_TRUE(driver.Finish());
        EXPECT_FALSE(encoder.isVisible());
        EXPECT_EQ(Window().tabWidget->currentIndex(), 1);
        // That Finished belongs to the decode: the window still shows the encoding.
        ProcessEventsFor(std::chrono::milliseconds(300));
        ASSERT_TRUE(ProcessingController::Instance().IsRunning());
        EXPECT_TRUE(Window().mStopFileEncoding->isEnabled());
        EXPECT_FALSE(Window().mClearEncodingButton->isEnabled());
        EXPECT_FALSE(Window().mPlay->isEnabled());
        ASSERT_TRUE(WaitIdle(std::chrono::seconds(30)));
        EXPECT_EQ(JobLines(EncodingCache()), CompleteRunLines({input}));
        // The decode was stopped for the encoding, and nothing restarted it.
        ProcessEventsFor(std::chrono::milliseconds(300));
        EXPECT_FALSE(ProcessingController::Instance().IsRunning());
        EXPECT_TRUE(IsIdle());
    }
}

}  // namespace
}  // namespace tonvane::test
