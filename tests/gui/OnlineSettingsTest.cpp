// "Use Online Settings": the document's values go into the menus, entries hide in online
// mode and show in manual mode, and values no entry offers leave the form's choice.

#include "GuiTestSupport.h"

#include "gui/main/InputDevices.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace tonvane::test {
namespace {

// Returns an empty string when no action in the group is checked, so a group left with no choice
// fails against any expected entry text.
QString Checked(const QActionGroup* group) {
    return group->checkedAction() ? group->checkedAction()->text() : QString();
}

// Collects the texts in the order the actions were added to the widget, so the comparison at the
// end of the first test also checks the order of the menu.
QStringList ActionTexts(const QWidget* widget) {
    QStringList texts;
    for (const QAction* action : widget->actions()) texts << action->text();
    return texts;
}

// The entries that online mode hides and manual mode shows.
std::vector<QAction*> ModeEntries(MainWindow& w) {
    // Submenus appear through their menuAction(), so hiding a whole submenu is checked the same
    // way as hiding a single entry.
    return {w.mMenuAntiReverberationFilter, w.mMenuTransientFilter, w.mMenuWatermarkAlpha,
            w.mMenuDecoderFactor, w.mMenuDecoderFrameSize, w.mMenuDecoderSampleRate,
            w.mMenuEncoderFrameSize, w.mMenuEncoderSampleRate, w.mMenuEncoderSaveSampleRate,
            w.mMenuChangeBandwidth->menuAction(), w.mMenuDecayTimer, w.mMenuCRC->menuAction(),
            w.mUseKey, w.mUsePValue, w.mUseMinimal, w.mSetEncodingFrequency,
            w.mSetEncodingDuration, w.mSetEncodingStart, w.mMenuDecoder->menuAction(),
            w.mMenuEncoder->menuAction()};
}

// These widgets make up the processing pane; their hidden state must follow the displayProcessing
// setting and never the mode.
std::vector<QWidget*> ProcessingView(MainWindow& w) {
    return {w.mProcessingLabel, w.mListWidgetRight, w.mClearRightCacheButton, w.mRightSaveButton};
}

void ExpectMode(MainWindow& window, bool online, bool displayProcessing) {
    EXPECT_EQ(window.mUseOnlineSettings->isChecked(), online);
    for (QAction* entry : ModeEntries(window)) {
        SCOPED_TRACE(entry->text().toStdString());
        // QAction::isVisible reports the action's own flag, so this holds even when the menu is
        // not open.
        EXPECT_EQ(entry->isVisible(), !online);
    }
    for (QWidget* widget : ProcessingView(window)) {
        SCOPED_TRACE(widget->objectName().toStdString());
        // isHidden reads the widget's own hidden flag regardless of its parents, whereas isVisible
        // would also depend on whether the window itself is on screen.
        EXPECT_EQ(widget->isHidden(), !displayProcessing);
    }
}

TEST(OnlineSettingsTest, AppliesTheDocumentWhateverItHolds) {
    // Each row gives the document's payload and CRC, then the entries the menus must check; a
    // value with no matching entry leaves the form's default, "8" for payload and "Off" for CRC.
    const struct {
        const char* name;
        unsigned int payload;
        unsigned int crc;
        QString payloadChecked;  // in both payload menus
        QString crcChecked;
    } records[] = {
        {"payload 12, CRC 4", 12, 4, "12", "4"},
        {"odd CRC rounds down", 8, 5, "8", "4"},
        {"offline record", 0, 0, "8", "Off"},
        {"payload not offered", 7, 8, "8", "8"},
        {"CRC beyond the menu", 16, 10, "16", "Off"},
        {"nothing offered", 0, 12, "8", "Off"},
    };
    // Twenty windows: a fixed device list spares asking the sound system for each.
    SetInputDeviceLister([] { return QStringList{"mic"}; });
    // Each record runs with all four combinations of processing pane and title-bar details, on a
    // fresh window each time.
    for (const auto& record : records) {
        for (const bool displayProcessing : {true, false}) {
            for (const bool details : {true, false}) {
                SCOPED_TRACE(std::string(record.name) + (displayProcessing ? ", processing" : "") +
                             (details ? ", details" : ""));
                CloudSettings cloud = TestCloudSettings();
                cloud.payload = record.payload;
                cloud.crc = record.crc;
                UserInterface ui = TestUserInterface();
                ui.displayProcessing = displayProcessing;
                ui.showDetailsInTitleBar = details;
                MainWindow& window = MakeMainWindow(cloud, ui);

                EXPECT_EQ(Checked(window.mDecoderPayloadGroup), record.payloadChecked);
                EXPECT_EQ(Checked(window.mEncoderPayloadGroup), record.payloadChecked);
                EXPECT_EQ(Checked(window.mCrcGroup), record.crcChecked);
                // The advanced-settings entry is enabled only when details are shown in the title
                // bar.
                EXPECT_EQ(window.mMenuShowAdvancedSettings->isEnabled(), details);
                EXPECT_TRUE(window.windowTitle().startsWith(QString::fromStdString(ui.appTitle)));
                // Catches a title left as the bare placeholder text instead of being filled in.
                EXPECT_NE(window.windowTitle(), "%0");
                ExpectMode(window, false, displayProcessing);

                // Repeated rounds show the toggle is reversible: each switch to online hides the
                // entries and keeps the document's choices, and each switch back shows them again.
                for (int round = 0; round < 3; ++round) {
                    window.mUseOnlineSettings->trigger();
                    ExpectMode(window, true, displayProcessing);
                    EXPECT_EQ(Checked(window.mDecoderPayloadGroup), record.payloadChecked);
                    EXPECT_EQ(Checked(window.mCrcGroup), record.crcChecked);
                    window.mUseOnlineSettings->trigger();
                    ExpectMode(window, false, displayProcessing);
                }
                EXPECT_EQ(ActionTexts(window.mEncodeAnotherButton),
                          QStringList({"File Encoder", "Real Time Encoder"}));
                EXPECT_EQ(window.mEncodeAnotherButton->popupMode(), QToolButton::MenuButtonPopup);
                // The window is destroyed before the next iteration makes another, so each
                // combination starts from the document alone.
                DestroyMainWindow();
            }
        }
    }
    // Clears the fixed device list so later tests see the default lister.
    SetInputDeviceLister({});
}

TEST(OnlineSettingsTest, StartsManualWithTheDocumentsValues) {
    CloudSettings cloud = TestCloudSettings();
    cloud.key = 4711;
    cloud.pvalue = 0.05;
    cloud.minimal = true;
    cloud.encodingFrequency = 3000;
    cloud.encodingDuration = 1000;
    cloud.encodingStart = 500;
    cloud.antiReverberationFilter = true;
    cloud.transientFilter = true;
    cloud.transientFilterLimit = 0.4;
    cloud.watermarkAlpha = 2.5;
    cloud.decoderFactor = 2;
    cloud.decoderFrameSize = 1024;
    cloud.decoderSampleRate = 16000;
    cloud.encoderFrameSize = 4096;
    cloud.encoderSampleRate = 44100;
    cloud.encoderSaveOriginalSampleRate = true;
    cloud.bandwidth = {500, 7000};
    cloud.decayTimer = 3000;
    MainWindow& window = MakeMainWindow(cloud);
    EXPECT_FALSE(window.mUseOnlineSettings->isChecked());
    const struct {
        QAction* action;
        QVariant data;
    } values[] = {
        {window.mUseKey, QVariant::fromValue(4711u)},
        {window.mUsePValue, QVariant::fromValue(0.05)},
        {window.mSetEncodingFrequency, QVariant::fromValue(3000u)},
        {window.mSetEncodingDuration, QVariant::fromValue(1000u)},
        {window.mSetEncodingStart, QVariant::fromValue(500u)},
        {window.mMenuTransientFilter, QVariant::fromValue(0.4)},
        {window.mMenuWatermarkAlpha, QVariant::fromValue(2.5)},
        {window.mMenuDecoderFactor, QVariant::fromValue(2u)},
        {window.mMenuDecoderFrameSize, QVariant::fromValue(1024u)},
        {window.mMenuDecoderSampleRate, QVariant::fromValue(16000u)},
        {window.mMenuEncoderFrameSize, QVariant::fromValue(4096u)},
        {window.mMenuEncoderSampleRate, QVariant::fromValue(44100u)},
        {window.mMenuBandwidthStart, QVariant::fromValue(500u)},
        {window.mMenuBandwidthEnd, QVariant::fromValue(7000u)},
        {window.mMenuDecayTimer, QVariant::fromValue(3000u)},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.action->objectName().toStdString());
        // Comparing userType first means an int 4711 would fail where an unsigned 4711u is
        // required, even though the two QVariants could compare equal.
        EXPECT_EQ(value.action->data().userType(), value.data.userType());
        EXPECT_EQ(value.action->data(), value.data);
    }
    EXPECT_TRUE(window.mUseMinimal->isChecked());
    EXPECT_TRUE(window.mMenuAntiReverberationFilter->isChecked());
    EXPECT_TRUE(window.mMenuTransientFilter->isChecked());
    EXPECT_TRUE(window.mMenuEncoderSaveSampleRate->isChecked());
}

TEST(OnlineSettingsTest, SwitchingModesRestoresTheDocumentsValues) {
    CloudSettings cloud = TestCloudSettings();
    cloud.key = 100;
    cloud.watermarkAlpha = 1.5;
    MainWindow& window = MakeMainWindow(cloud);

    // A key the user typed stays in manual mode and gives way to the document's online.
    ModalDriver driver;
    // The driver answers the key dialog by typing "9" and accepting, which sets the manual key
    // before any mode change.
    driver.Expect("Decode/Encode Key", "Enter a signature key:", ModalDriver::TypeAndAccept("9"));
    window.mUseKey->trigger();
    ASSERT_TRUE(driver.Finish());
    EXPECT_EQ(window.GetSignatureKey(), 9u);
    window.mUseOnlineSettings->trigger();
    // Going online replaces the typed 9 with the document's key of 100.
    EXPECT_EQ(window.GetSignatureKey(), 100u);
    EXPECT_FALSE(window.mUseKey->isVisible());
    window.mUseOnlineSettings->trigger();
    // Coming back to manual keeps 100, so the typed key does not return.
    EXPECT_EQ(window.GetSignatureKey(), 100u);
    EXPECT_TRUE(window.mUseKey->isVisible());

    // Advanced values go back to the document's in either direction; the rest stay.
    window.mMenuWatermarkAlpha->setData(QVariant::fromValue(7.0));
    window.mUseKey->setData(QVariant::fromValue(55u));
    window.action16->trigger();
    window.mUseOnlineSettings->trigger();
    window.mUseOnlineSettings->trigger();
    // After a round trip through online mode, the alpha set by hand (7.0) is back to the
    // document's 1.5.
    EXPECT_EQ(window.mMenuWatermarkAlpha->data().toDouble(), 1.5);
    window.mMenuWatermarkAlpha->setData(QVariant::fromValue(7.0));
    window.mUseKey->setData(QVariant::fromValue(55u));
    window.action16->trigger();
    // Manual mode again (from manual): advanced back to the document, the rest as set.
    window.mUseOnlineSettings->setChecked(false);
    emit window.mUseOnlineSettings->triggered(false);
    EXPECT_EQ(window.mMenuWatermarkAlpha->data().toDouble(), 1.5);
    // On that path only advanced values are reset: the key of 55 set by hand and the payload of 16
    // chosen through action16 both survive, while alpha is 1.5 again.
    EXPECT_EQ(window.GetSignatureKey(), 55u);
    EXPECT_EQ(window.GetDecoderPayloadSize(), 16u);
}

}  // namespace
}  // namespace tonvane::test
