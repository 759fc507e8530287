// ConfigureWindow: the state the window is in when start-up shows it, the decoder source
// menu built from the input devices, and the handlers it connects.

#include "GuiTestSupport.h"

#include "gui/about/AboutWindow.h"
#include "gui/encoder/EncoderWindow.h"
#include "gui/main/InputDevices.h"
#include "service/controller/ProcessingController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QDir>
#include <QImage>
#include <QMenu>

#include <functional>

namespace tonvane::test {
namespace {

// Appends " *" to each checked entry, so one list compares both order and check state.
QStringList SourceEntries(const MainWindow& window) {
    QStringList entries;
    for (const QAction* entry : window.mSelectASource->actions())
        entries << entry->text() + (entry->isChecked() ? " *" : "");
    return entries;
}

// Restores the system's device list when a test ends.
struct DeviceList {
    // Replaces the device lister with one that returns the given names; the destructor passes an
    // empty function.
    explicit DeviceList(const QStringList& names) {
        SetInputDeviceLister([names] { return names; });
    }
    ~DeviceList() { SetInputDeviceLister({}); }
};

TEST(WindowConfigurationTest, ListsEachNamedInputDeviceOnceInOrder) {
    // The rows show what the menu must do: "WAV File" comes first, names are listed once each,
    // sorted by code point (so "A" comes before "a" and "é" comes last), and empty names are
    // dropped. Only the first device entry is checked. A "&" appears doubled in the entry text,
    // while GetSelectedMicrophone returns the name with a single "&".
    const struct {
        QStringList system;
        QStringList menu;  // " *": checked
        std::wstring selected;
    } rows[] = {
        {{"b", "A", "a", "A"}, {"WAV File", "A *", "a", "b"}, L"A"},
        {{}, {"WAV File"}, L""},
        // A sound system without a server lists a nameless device.
        {{"", "default"}, {"WAV File", "default *"}, L"default"},
        {{"Mic & Line", "Zed"}, {"WAV File", "Mic && Line *", "Zed"}, L"Mic & Line"},
        {{"\u00e9cho", "Zoom", "zoom"}, {"WAV File", "Zoom *", "zoom", "\u00e9cho"}, L"Zoom"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.system.join(",").toStdString());
        DeviceList devices(row.system);
        // The window is built and destroyed for each row, so each list is read when the window is
        // configured.
        MainWindow& window = MakeMainWindow();
        EXPECT_EQ(SourceEntries(window), row.menu);
        EXPECT_EQ(window.GetSelectedMicrophone(), row.selected);
        EXPECT_FALSE(window.mSelectWAVFile->isChecked());
        EXPECT_TRUE(window.mSelectWAVFile->isCheckable());
        for (const QAction* entry : window.mSelectASource->actions()) {
            EXPECT_TRUE(entry->isCheckable());
            // Source entries are checkable but belong to no QActionGroup.
            EXPECT_EQ(entry->actionGroup(), nullptr);
        }
        DestroyMainWindow();
    }
}

// With "in1" unchecked and only the WAV entry checked, no name comes back; once "in2" is checked,
// it is returned although the WAV entry stays checked.
TEST(WindowConfigurationTest, AWavEntryCheckedNamesNoMicrophone) {
    DeviceList devices({"in1", "in2"});
    MainWindow& window = MakeMainWindow();
    window.mSelectASource->actions().at(1)->setChecked(false);
    window.mSelectASource->actions().at(0)->setChecked(true);
    EXPECT_EQ(window.GetSelectedMicrophone(), L"");
    window.mSelectASource->actions().at(2)->setChecked(true);
    EXPECT_EQ(window.GetSelectedMicrophone(), L"in2");
}

TEST(WindowConfigurationTest, LeavesTheWindowIdleWithEverythingInPlace) {
    DeviceList devices({"mic"});
    MainWindow& window = MakeMainWindow(TestCloudSettings(), TestUserInterface(), false);
    for (QWidget* w : {static_cast<QWidget*>(window.mAverageLabel), static_cast<QWidget*>(window.mAverageLabelDesc),
                       static_cast<QWidget*>(window.mAverageLabelButton), static_cast<QWidget*>(window.mDummy),
                       static_cast<QWidget*>(window.mCountLabel), static_cast<QWidget*>(window.mCountLabelDesk),
                       static_cast<QWidget*>(window.mDecodingProgressLayout), static_cast<QWidget*>(window.mAdvancedInfoLabel)})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_FALSE(window.mPlayBase->isHidden());
    EXPECT_EQ(window.mPlay->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(window.mPlayLabel->text(), "Click to Start");
    EXPECT_FALSE(window.mRunning.load());
    EXPECT_FALSE(ProcessingController::Instance().IsRunning());
    // Both animation sets must hold 132 frames before their contents are compared.
    ASSERT_EQ(window.mLowFrames.size(), 132u);
    ASSERT_EQ(window.mHighFrames.size(), 132u);
    // Decoded on the window's own thread: each pixmap must still be its own file's image,
    // in order, with its transparency.
    const auto fileImage = [](const char* set, int i) {
        // For set "low" and i 0, this loads ":/png/low0.png", converted to the format the pixmaps
        // are compared in.
        return QImage(QStringLiteral(":/png/%1%2.png").arg(QLatin1String(set)).arg(i))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    for (int i = 0; i < 132; ++i) {
        EXPECT_EQ(window.mLowFrames[i].size(), QSize(200, 200)) << "idle frame " << i;
        EXPECT_EQ(window.mHighFrames[i].size(), QSize(200, 200)) << "running frame " << i;
        EXPECT_TRUE(window.mLowFrames[i].hasAlphaChannel()) << "idle frame " << i;
        EXPECT_TRUE(window.mLowFrames[i].toImage() == fileImage("low", i)) << "idle frame " << i;
        EXPECT_TRUE(window.mHighFrames[i].toImage() == fileImage("high", i))
            << "running frame " << i;
    }
    ASSERT_NE(window.mEncoderWindow, nullptr);
    EXPECT_EQ(window.mEncoderWindow->parent(), &window);
    EXPECT_TRUE(window.mEncoderWindow->isHidden());
    ASSERT_NE(window.GetAboutWindow(), nullptr);
    EXPECT_EQ(window.GetAboutWindow()->parent(), &window);
    EXPECT_TRUE(window.GetAboutWindow()->isHidden());
    EXPECT_FALSE(window.mUseOnlineSettings->isChecked());
    // Only the first 12 characters of the kept style are checked: "QToolButton" and a newline.
    EXPECT_EQ(MainWindow::KeptPlayButtonStyle().left(12), "QToolButton\n");

    // Each pair's group must be parented to the window and be exclusive, must hold exactly the
    // menu's actions in the same order, and must have one of them checked.
    const struct {
        QActionGroup* group;
        QMenu* menu;
    } groups[] = {{window.mDecoderPayloadGroup, window.mMenuDecoder},
                  {window.mEncoderPayloadGroup, window.mMenuEncoder},
                  {window.mDecoderReportGroup, window.mDecoderReport},
                  {window.mNumberBaseGroup, window.mNumberBase},
                  {window.mSchemeGroup, window.mMenuScheme},
                  {window.mCrcGroup, window.mMenuCRC}};
    for (const auto& g : groups) {
        SCOPED_TRACE(g.menu->title().toStdString());
        ASSERT_NE(g.group, nullptr);
        EXPECT_EQ(g.group->parent(), &window);
        EXPECT_TRUE(g.group->isExclusive());
        EXPECT_EQ(g.group->actions(), g.menu->actions());
        EXPECT_NE(g.group->checkedAction(), nullptr);
    }
}

// Payload 16 is chosen first; the Minimal and advanced-settings toggles must then refresh without
// moving the choice back to action4.
TEST(WindowConfigurationTest, ShowAdvancedAndLowPowerRefreshWithoutChoosingAPayload) {
    MainWindow& window = MakeMainWindow();
    window.action16->trigger();
    const QString title = window.windowTitle();
    window.mUseMinimal->trigger();
    EXPECT_NE(window.windowTitle(), title);
    EXPECT_TRUE(window.windowTitle().endsWith(" Engine Minimal"));
    window.mMenuShowAdvancedSettings->trigger();
    EXPECT_FALSE(window.mAdvancedInfoLabel->isHidden());
    EXPECT_TRUE(window.action16->isChecked());
    EXPECT_FALSE(window.action4->isChecked());
    EXPECT_EQ(window.GetDecoderPayloadSize(), 16u);
}

TEST(WindowConfigurationTest, EveryEncodeEntryOpensTheEncoderWindow) {
    MainWindow& window = MakeMainWindow();
    // The button's menu has two entries, File Encoder and Real Time Encoder, and each is triggered
    // through the list.
    const QList<QAction*> encodeMenu = window.mEncodeAnotherButton->actions();
    ASSERT_EQ(encodeMenu.size(), 2);
    const struct {
        const char* entry;
        std::function<void()> open;
    } entries[] = {
        {"Select a file to encode", [&] { window.mSelectFileToEncode->trigger(); }},
        {"Encode", [&] { window.mEncodeAnotherButton->click(); }},
        {"File Encoder", [&] { encodeMenu.at(0)->trigger(); }},
        {"Real Time Encoder", [&] { encodeMenu.at(1)->trigger(); }},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.entry);
        // Each entry needs the encoder window hidden; the close and processEvents below restore
        // that for the next entry.
        ASSERT_TRUE(window.mEncoderWindow->isHidden());
        entry.open();
        EXPECT_TRUE(window.mEncoderWindow->isVisible());
        window.mEncoderWindow->close();
        QApplication::processEvents();
    }
}

// The reset button must clear both labels and all three meter fields that were set to nonzero
// values first.
TEST(WindowConfigurationTest, ResetZeroesTheStatistics) {
    MainWindow& window = MakeMainWindow();
    window.mAverageLabel->setText("2.5");
    window.mCountLabel->setText("7");
    window.mDetectionRateMeter.count = 7;
    window.mDetectionRateMeter.meanSeconds = 2.5;
    window.mDetectionRateMeter.lastTicks = 123456;
    window.mAverageLabelButton->click();
    EXPECT_EQ(window.mAverageLabel->text(), "0");
    EXPECT_EQ(window.mCountLabel->text(), "0");
    EXPECT_EQ(window.mDetectionRateMeter.count, 0);
    EXPECT_EQ(window.mDetectionRateMeter.meanSeconds, 0.0);
    EXPECT_EQ(window.mDetectionRateMeter.lastTicks, 0);
}

// The configured window as a user first sees it, kept as a picture for review.
TEST(WindowConfigurationTest, RendersTheConfiguredWindow) {
    DeviceList devices({"Built-in Microphone", "USB Audio"});
    MainWindow& window = MakeMainWindow();
    // Detection-time reporting and the advanced line are switched on, and events run for 200 ms so
    // the layout settles before the grab.
    window.mDecoderReportDetectionTime->trigger();
    window.mMenuShowAdvancedSettings->trigger();
    ProcessEventsFor(std::chrono::milliseconds(200));
    const QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), window.size());
    // mkpath creates the artifacts folder, including missing parents, so the save can succeed.
    QDir().mkpath(TONVANE_TEST_ARTIFACTS);
    const QString path = QStringLiteral(TONVANE_TEST_ARTIFACTS) + "/main-window.png";
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    // Index 1 shows the encoder tab, given 100 ms before its own picture is taken.
    window.tabWidget->setCurrentIndex(1);
    ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(window.grab().save(QStringLiteral(TONVANE_TEST_ARTIFACTS) + "/main-window-encoder.png"));
}

}  // namespace
}  // namespace tonvane::test
