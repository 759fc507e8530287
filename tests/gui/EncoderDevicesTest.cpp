// The real-time layout on the sound server's devices (tests/env/pulse.sh), and on a
// machine without any sound server.

#include "EncoderTestSupport.h"
#include "GuiTestSupport.h"

#include <QAudioDeviceInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tonvane::test {
namespace {

using Boxes = std::vector<BoxRecorder::Box>;
// The entry expected last in the output list; it selects writing to a file instead of a device.
const QString kSaveToDisk = "Save To Disk (Canonical WAVE File)";

QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// The outcome of one OK click. isFile keeps its default of true unless Validated fired.
struct Press {
    Boxes boxes;
    int validated = 0;  // Validated signals
    bool isFile = true;
};

// The recorder and spy exist before the click, so boxes shown during the click and emissions of
// Validated are both caught; isFile is the first argument of the first emission.
Press PressOk(EncoderWindow& window) {
    BoxRecorder recorder;
    QSignalSpy spy(&window, &EncoderWindow::Validated);
    window.findChild<QPushButton*>("mOK")->click();
    Press press;
    press.boxes = recorder.Boxes();
    press.validated = spy.count();
    if (!spy.isEmpty()) press.isFile = spy.at(0).at(0).toBool();
    return press;
}

TEST(EncoderDevices, RealTimeListsTheDevicesOnceSortedAndSavesToDiskOnRequest) {
    // Runs only when the environment points at the test sound server.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "no test sound server";
    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, RealTimeEncoder);
    // Drops every receiver of Validated, so only the spies in PressOk react to it and the getters
    // are read directly.
    QObject::disconnect(&window, &EncoderWindow::Validated, nullptr, nullptr);
    InputOutputWidget* tab = Tab(window, 0);

    // The server's sinks were made in the order out, alt, spare; other back ends may add
    // names of their own.
    QStringList outputs = Items(tab->mOutputDeviceSelect);
    ASSERT_FALSE(outputs.isEmpty());
    // Removes Save To Disk, so only device names remain for the order check.
    EXPECT_EQ(outputs.takeLast(), kSaveToDisk);
    const QStringList ours = outputs.filter("tonvane_");
    // Expected sorted (alt, out, spare) even though the sinks were created as out, alt, spare.
    EXPECT_EQ(ours, QStringList({"tonvane_alt", "tonvane_out", "tonvane_spare"}));
    const QStringList inputs = Items(tab->mInputDeviceSelect);
    EXPECT_TRUE(inputs.contains("tonvane_in") && inputs.contains("tonvane_alt_in"));
    // !(a < b) also matches equal neighbours, so a listed duplicate fails as well: "x","x" gives
    // !(x<x), which is true.
    for (const QStringList& names : {inputs, outputs}) {
        const auto unsorted = std::adjacent_find(names.begin(), names.end(),
                                                 [](const QString& a, const QString& b) { return !(a < b); });
        EXPECT_TRUE(unsorted == names.end()) << names.join(", ").toStdString();
    }
    // With a device as the current output, the output-file row is hidden.
    EXPECT_TRUE(tab->mCentralGridOutput->isHidden());

    // A device chosen: no path is checked, whatever the hidden field holds.
    tab->mInputDeviceSelect->setCurrentText("tonvane_in");
    tab->mOutputDeviceSelect->setCurrentText("tonvane_out");
    // The hidden field holds a path that would be refused if it were checked.
    tab->mOutputEdit->setText("junk");
    tab->tabWidget->setCurrentIndex(1);
    // The watermark "5" on the second sub-tab comes back from GetCodeLists as {{"5"}}.
    tab->mSingleWatermark->setText("5");
    Press press = PressOk(window);
    EXPECT_EQ(press.boxes, Boxes{});
    ASSERT_EQ(press.validated, 1);
    // false marks the device route rather than the file route.
    EXPECT_FALSE(press.isFile);
    EXPECT_EQ(window.GetInputDevice(), L"tonvane_in");
    EXPECT_EQ(window.GetOutputDevice(), L"tonvane_out");
    EXPECT_TRUE(window.GetInputFiles().empty());
    EXPECT_TRUE(window.GetOutputFiles().empty());
    EXPECT_EQ(window.GetCodeLists(), (std::vector<std::vector<std::string>>{{"5"}}));

    // Save To Disk shows the output row; a path survives one switch to a device and is
    // cleared by the next change.
    tab->mOutputDeviceSelect->setCurrentText(kSaveToDisk);
    EXPECT_FALSE(tab->mCentralGridOutput->isHidden());
    // Switching to Save To Disk cleared "junk", so the first press hits the empty-path check.
    EXPECT_TRUE(tab->mOutputEdit->text().isEmpty());
    press = PressOk(window);
    EXPECT_EQ(press.boxes, (Boxes{{"A problem with the output WAV file",
                                   "There is a problem with the output WAV file. The given path "
                                   "cannot be empty."}}));
    // A bare relative name is expected to be refused as uncreatable.
    tab->mOutputEdit->setText("bare.wav");
    press = PressOk(window);
    EXPECT_EQ(press.boxes, (Boxes{{"A problem with the output WAV file",
                                   "There is a problem with the output WAV file. The output file "
                                   "cannot be created: Please select an another place."}}));
    QTemporaryDir dir;
    const QString path = dir.filePath("live.wav");
    tab->mOutputEdit->setText(path);
    press = PressOk(window);
    EXPECT_EQ(press.boxes, Boxes{});
    EXPECT_EQ(window.GetOutputFiles(), std::vector<std::wstring>{path.toStdWString()});
    // Saving to disk leaves no output device set, while the input device is kept.
    EXPECT_TRUE(window.GetOutputDevice().empty());
    EXPECT_EQ(window.GetInputDevice(), L"tonvane_in");

    tab->mOutputDeviceSelect->setCurrentText("tonvane_alt");
    EXPECT_TRUE(tab->mCentralGridOutput->isHidden());
    // The first switch back to a device keeps the path in the hidden field.
    EXPECT_EQ(tab->mOutputEdit->text(), path);
    tab->mOutputDeviceSelect->setCurrentText(kSaveToDisk);
    EXPECT_FALSE(tab->mCentralGridOutput->isHidden());
    // Returning to Save To Disk clears it.
    EXPECT_TRUE(tab->mOutputEdit->text().isEmpty());
}

TEST(EncoderDevices, WithoutAnyDeviceSaveToDiskIsUsableAndNoInputIsRefused) {
    // No sound server: a socket that does not exist, and no server started for us.
    QTemporaryDir scratch;
    const std::string folder = scratch.path().toStdString();
    // autospawn = no keeps the client from starting a server when the socket is missing.
    std::ofstream(folder + "/client.conf") << "autospawn = no\n";
    std::ofstream(folder + "/alsa.conf") << "\n";
    // The last argument, 1, overwrites any PULSE_SERVER already set.
    setenv("PULSE_SERVER", ("unix:" + folder + "/no-such-socket").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (folder + "/client.conf").c_str(), 1);
    // ALSA without any device either (it would list its plug-in devices).
    setenv("ALSA_CONFIG_PATH", (folder + "/alsa.conf").c_str(), 1);
    // If any back end still lists a named device, the expected empty lists cannot occur, so the
    // test is skipped.
    for (const QAudio::Mode mode : {QAudio::AudioInput, QAudio::AudioOutput})
        for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(mode))
            if (!device.deviceName().isEmpty())
                GTEST_SKIP() << "an audio back end lists devices without a sound server";

    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, RealTimeEncoder);
    QObject::disconnect(&window, &EncoderWindow::Validated, nullptr, nullptr);
    InputOutputWidget* tab = Tab(window, 0);
    // With no devices, Save To Disk is the only output.
    EXPECT_EQ(Items(tab->mOutputDeviceSelect), QStringList{kSaveToDisk});
    EXPECT_TRUE(Items(tab->mInputDeviceSelect).isEmpty());
    EXPECT_FALSE(tab->mCentralGridOutput->isHidden());  // the only choice is usable

    QTemporaryDir dir;
    tab->mOutputEdit->setText(dir.filePath("live.wav"));
    tab->tabWidget->setCurrentIndex(1);
    tab->mSingleWatermark->setText("5");
    const Press press = PressOk(window);
    // The empty input list is refused with a box, and Validated never fires.
    EXPECT_EQ(press.boxes, (Boxes{{"A problem with the input device",
                                   "There are no any audio input devices on this PC"}}));
    EXPECT_EQ(press.validated, 0);
}

}  // namespace
}  // namespace tonvane::test
