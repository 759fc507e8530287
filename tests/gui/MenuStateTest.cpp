// What the menus say: the getters, the title and the advanced settings line, and which
// changes count as decoder changes for a running live decode.

#include "GuiTestSupport.h"

#include "gui/main/RestartRule.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <cmath>

namespace tonvane::test {
namespace {

// The values of this fixed record appear in the window title and the advanced line, so the tests
// can spell out the expected texts.
CloudSettings DetailsRecord() {
    CloudSettings cloud = TestCloudSettings();
    cloud.payload = 8;
    cloud.key = 0;
    cloud.pvalue = 0.1;
    cloud.minimal = false;
    cloud.transientFilter = false;
    cloud.transientFilterLimit = 0.3;
    cloud.watermarkAlpha = 1.5;
    cloud.decoderFactor = 0;
    cloud.decoderFrameSize = 2048;
    cloud.decoderSampleRate = 16000;
    cloud.encoderFrameSize = 2048;
    cloud.encoderSampleRate = 48000;
    cloud.bandwidth = {600, 13000};
    cloud.crc = 0;
    cloud.decayTimer = 0;
    return cloud;
}

// details switches the settings summary after the profile's title on or off.
UserInterface Profile(const std::string& title, bool details) {
    UserInterface ui = TestUserInterface();
    ui.appTitle = title;
    ui.showDetailsInTitleBar = details;
    return ui;
}

TEST(DetailsLineTest, TitleAndLineSpellTheSettings) {
    MainWindow& window = MakeMainWindow(DetailsRecord(), Profile("Tonvane", true));
    // The fields appear in the order WA, DF, DFS, DSR, EFS, ESR, B, CRC and DT, each taken from
    // DetailsRecord; B joins the band's start and end.
    const QString line =
        "[ WA-1.5 DF-0 DFS-2048 DSR-16000 EFS-2048 ESR-48000 B-600-13000 CRC-0 DT-0 ]";
    // Payload 8 becomes E-8 and D-8, key 0 becomes K-0 and pvalue 0.1 becomes P-0.1. "Engine "
    // keeps a trailing space where Minimal appears once low power is on.
    EXPECT_EQ(window.windowTitle(), "Tonvane E-8 D-8 K-0 P-0.1 TVT1 Engine ");
    EXPECT_EQ(window.mAdvancedInfoLabel->text(), line);
    // The advanced line stays hidden until Show Advanced Settings is triggered.
    EXPECT_TRUE(window.mAdvancedInfoLabel->isHidden());

    window.mMenuShowAdvancedSettings->trigger();
    EXPECT_FALSE(window.mAdvancedInfoLabel->isHidden());
    EXPECT_EQ(window.GetDecoderPayloadSize(), 8u);

    window.mUseMinimal->trigger();
    EXPECT_EQ(window.windowTitle(), "Tonvane E-8 D-8 K-0 P-0.1 TVT1 Engine Minimal");
    EXPECT_EQ(window.GetDecoderPayloadSize(), 8u);  // the refresh checks no payload entry

    window.mMenuTransientFilter->setChecked(true);
    // Setting a check this way does not refresh the line, so UpdateDetailsLine is called. TF-0.3
    // then leads the line, taken from transientFilterLimit.
    window.UpdateDetailsLine();
    EXPECT_EQ(window.mAdvancedInfoLabel->text(),
              "[ TF-0.3 WA-1.5 DF-0 DFS-2048 DSR-16000 EFS-2048 ESR-48000 B-600-13000 CRC-0 DT-0 ]");

    window.action12_2->trigger();
    window.action24->trigger();
    window.mSchemeTVT2->trigger();
    window.mCRC6->trigger();
    window.mUseKey->setData(QVariant::fromValue(4294967295u));
    window.mUsePValue->setData(QVariant::fromValue(12345.678));
    window.mMenuDecayTimer->setData(QVariant::fromValue(250u));
    window.UpdateDetailsLine();
    // The key prints as a whole unsigned number, while 12345.678 is cut to six significant digits,
    // 12345.7. The two payload triggers show as E-12 and D-24.
    EXPECT_EQ(window.windowTitle(), "Tonvane E-12 D-24 K-4294967295 P-12345.7 TVT2 Engine Minimal");
    EXPECT_TRUE(window.mAdvancedInfoLabel->text().endsWith(" CRC-6 DT-250 ]"));

    // A second trigger hides the line again.
    window.mMenuShowAdvancedSettings->trigger();
    EXPECT_TRUE(window.mAdvancedInfoLabel->isHidden());
}

TEST(DetailsLineTest, AMarkerInTheProfileTitleStaysAsTyped) {
    MainWindow& window = MakeMainWindow(DetailsRecord(), Profile("App%1 %6", true));
    // The %1 and %6 markers in the profile's title are not replaced.
    EXPECT_EQ(window.windowTitle(), "App%1 %6 E-8 D-8 K-0 P-0.1 TVT1 Engine ");
}

TEST(DetailsLineTest, WithoutDetailsTheTitleIsTheProfilesAlone) {
    MainWindow& window = MakeMainWindow(DetailsRecord(), Profile("Plain %1", false));
    // Without details the title stays the profile's text even after scheme or low power changes.
    EXPECT_EQ(window.windowTitle(), "Plain %1");
    window.mSchemeTVT2->trigger();
    window.mUseMinimal->trigger();
    EXPECT_EQ(window.windowTitle(), "Plain %1");
    EXPECT_TRUE(window.mAdvancedInfoLabel->isHidden());
}

TEST(DetailsLineTest, StatisticsShowOnlyWithDetectionTimes) {
    MainWindow& window = MakeMainWindow();
    const std::vector<QWidget*> statistics = {window.mAverageLabel,  window.mAverageLabelDesc,
                                              window.mAverageLabelButton, window.mDummy,
                                              window.mCountLabel, window.mCountLabelDesk};
    // The count and average widgets show only while the report is Show Detection Time.
    for (QWidget* w : statistics) EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    window.mDecoderReportDetectionTime->trigger();
    for (QWidget* w : statistics) EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    window.mDecoderReportDefault->trigger();
    for (QWidget* w : statistics) EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
}

TEST(MenuGettersTest, ReadTheCheckedEntries) {
    MainWindow& window = MakeMainWindow(DetailsRecord());
    EXPECT_EQ(window.GetDecoderPayloadSize(), 8u);
    EXPECT_EQ(window.GetEncoderPayloadSize(), 8u);
    EXPECT_EQ(window.GetCodeNumberBase(), 10);
    // Scheme TVT1 reads as 0 and TVT2 as 1.
    EXPECT_EQ(window.GetSelectedScheme(), 0);
    window.action10->trigger();
    window.action32_2->trigger();
    window.mHexadecimal->trigger();
    window.mSchemeTVT2->trigger();
    EXPECT_EQ(window.GetDecoderPayloadSize(), 10u);
    EXPECT_EQ(window.GetEncoderPayloadSize(), 32u);
    EXPECT_EQ(window.GetCodeNumberBase(), 16);
    EXPECT_EQ(window.GetSelectedScheme(), 1);
    window.mUseKey->setData(QVariant::fromValue(31337u));
    EXPECT_EQ(window.GetSignatureKey(), 31337u);
    window.mUseKey->setData(QStringLiteral("not a number"));
    // Key data that is not a number reads as key 0.
    EXPECT_EQ(window.GetSignatureKey(), 0u);
}

TEST(MenuGettersTest, FindActionByValueReadsTextsAsNumbers) {
    QAction four("4"), eight("8"), ten("10"), off("Off"), spaced(" 12 ");
    const QList<QAction*> entries = {&four, &eight, &ten};
    const struct {
        QList<QAction*> list;
        unsigned int value;
        QAction* found;
    } rows[] = {
        {entries, 10, &ten}, {entries, 4, &four}, {entries, 11, nullptr}, {{}, 4, nullptr},
        {{&off}, 0, nullptr}, {{&off, &eight, &eight}, 8, &eight}, {{&spaced}, 12, &spaced},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(MainWindow::FindActionByValue(row.list, row.value), row.found);
    }
}

// Which menu changes a running live decoder must take up by a restart.
TEST(RestartRuleTest, OnlyDecoderValuesCountAsAChange) {
    MainWindow& window = MakeMainWindow(DetailsRecord());
    const DecoderSettings start = window.GetMenuDecoderSettings();
    EXPECT_EQ(start.payload, 8u);
    EXPECT_EQ(start.sampleRate, 16000u);
    EXPECT_DOUBLE_EQ(start.pvalue, 0.1);

    const struct {
        const char* change;
        std::function<void()> apply;
        bool decoder;
    } rows[] = {
        {"decoder payload", [&] { window.action12->trigger(); }, true},
        {"scheme", [&] { window.mSchemeTVT2->trigger(); }, true},
        {"CRC", [&] { window.mCRC2->trigger(); }, true},
        {"low power", [&] { window.mUseMinimal->trigger(); }, true},
        {"key", [&] { window.mUseKey->setData(QVariant::fromValue(5u)); }, true},
        {"p-value", [&] { window.mUsePValue->setData(QVariant::fromValue(0.2)); }, true},
        {"decoder factor", [&] { window.mMenuDecoderFactor->setData(QVariant::fromValue(1u)); }, true},
        {"decoder frame size", [&] { window.mMenuDecoderFrameSize->setData(QVariant::fromValue(512u)); }, true},
        {"decoder rate", [&] { window.mMenuDecoderSampleRate->setData(QVariant::fromValue(8000u)); }, true},
        {"band start", [&] { window.mMenuBandwidthStart->setData(QVariant::fromValue(700u)); }, true},
        {"band end", [&] { window.mMenuBandwidthEnd->setData(QVariant::fromValue(9000u)); }, true},
        {"decay timer", [&] { window.mMenuDecayTimer->setData(QVariant::fromValue(10u)); }, true},
        {"show advanced", [&] { window.mMenuShowAdvancedSettings->trigger(); }, false},
        {"decoder report", [&] { window.mDecoderReportDetectionTime->trigger(); }, false},
        {"number base", [&] { window.mHexadecimal->trigger(); }, false},
        {"encoder payload", [&] { window.action20_2->trigger(); }, false},
        {"alpha", [&] { window.mMenuWatermarkAlpha->setData(QVariant::fromValue(3.0)); }, false},
        {"encoder rate", [&] { window.mMenuEncoderSampleRate->setData(QVariant::fromValue(44100u)); }, false},
        {"encoding start", [&] { window.mSetEncodingStart->setData(QVariant::fromValue(9u)); }, false},
        {"anti-reverberation", [&] { window.mMenuAntiReverberationFilter->trigger(); }, false},
    };
    // Each row is compared with the state left by the row before, so it checks only its own
    // change.
    DecoderSettings before = start;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        row.apply();
        const DecoderSettings after = window.GetMenuDecoderSettings();
        EXPECT_EQ(after != before, row.decoder);
        before = after;
    }
}

// The first argument says whether a decode is running.
TEST(RestartRuleTest, RestartsOnlyARunningLiveDecodeWithOtherValues) {
    DecodingInfo running;
    running.streamId = L"tonvane_in";
    running.payload = 8;
    running.pvalue = 0.1;
    running.sampleRate = 48000;
    // other differs from the running request only in crc.
    const DecoderSettings same = DecoderSettingsOf(running);
    DecoderSettings other = same;
    other.crc = 4;
    DecodingInfo file = running;
    file.isFile = true;
    EXPECT_TRUE(ChangeRestartsLiveDecoding(true, running, other));
    EXPECT_FALSE(ChangeRestartsLiveDecoding(true, running, same));
    // With no decode running, a change restarts nothing.
    EXPECT_FALSE(ChangeRestartsLiveDecoding(false, running, other));
    // A file decode is never restarted by a menu change.
    EXPECT_FALSE(ChangeRestartsLiveDecoding(true, file, other));
    DecodingInfo nanRequest = running;
    nanRequest.pvalue = std::nan("");
    // NaN never equals itself, so a plain field comparison would see a change here; the test
    // expects none for settings taken from the same request.
    EXPECT_FALSE(ChangeRestartsLiveDecoding(true, nanRequest, DecoderSettingsOf(nanRequest)));
}

}  // namespace
}  // namespace tonvane::test
