// The value settings: each menu entry opens a dialog over the window, stores what passes
// its test and refuses the rest with "Incorrect Value".

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QInputDialog>
#include <QMessageBox>

#include <cmath>
#include <map>
#include <optional>

namespace tonvane::test {
namespace {

using ActionMember = QAction* Ui::MainWindow::*;

// The title and prompt that RunDialog hands to ModalDriver::Expect to recognise the dialog; both
// must match the shown dialog's texts exactly, or that expectation is never met.
struct DialogTexts {
    const char* title;
    const char* prompt;
};

// The dialog of each value setting, by the action's object name.
const DialogTexts& TextsOf(const QAction* action) {
    // Built once, on the first call, and keyed by QAction object name, so a renamed action must be
    // renamed here too.
    static const std::map<QString, DialogTexts> dialogs = {
        {"mUseKey", {"Decode/Encode Key", "Enter a signature key:"}},
        {"mUsePValue", {"P-Value filter", "Enter a P-Value:"}},
        {"mSetEncodingFrequency",
         {"Encoding Frequency", "Enter an encoding frequency:"}},
        {"mSetEncodingDuration", {"Encoding Duration", "Enter an encoding duration:"}},
        {"mSetEncodingStart", {"Encoding Start", "Enter an encoding start:"}},
        {"mMenuTransientFilter",
         {"Transient Filter", "Enter a transient filter limit:"}},
        {"mMenuWatermarkAlpha", {"Watermark Strength", "Enter a watermark alpha:"}},
        {"mMenuDecayTimer", {"Decay Timer", "Enter a decay timer value (ms):"}},
        {"mMenuDecoderFactor", {"Decoder Factor", "Enter a factor:"}},
        {"mMenuDecoderFrameSize", {"Decoder Frame Size", "Enter a frame size:"}},
        {"mMenuDecoderSampleRate", {"Decoder Sample Rate", "Enter a sample rate:"}},
        {"mMenuEncoderFrameSize", {"Encoder Frame Size", "Enter a frame size:"}},
        {"mMenuEncoderSampleRate", {"Encoder Sample Rate", "Enter a sample rate:"}},
        {"mMenuBandwidthStart", {"Bandwidth", "Enter a start bandwidth value:"}},
        {"mMenuBandwidthEnd", {"Bandwidth", "Enter an end bandwidth value:"}},
    };
    // at() throws std::out_of_range for an action that is not listed, so a new value setting needs
    // an entry here before any row can use it.
    return dialogs.at(action->objectName());
}

// These refusal texts are shared by several rows, and each must equal the refusal box's text
// character for character.
const QString kPowerOfTwo = "Make sure the value is greater than 0 and it's a power of 2";
const QString kNotNegative = "Make sure the value is greater or equal 0";
const QString kUnit = "Make sure the value is between 0 and 1";

// One case of the table: which setting to open, what to preset, what to type, and either the value
// expected in the action's data or the refusal text expected.
struct Row {
    ActionMember action;
    // Other settings the test depends on: (action, data) set before the dialog opens.
    std::vector<std::pair<ActionMember, QVariant>> before;
    // TypeAndAccept enters this and then accepts the dialog, so surrounding spaces and signs reach
    // the window's parsing as typed.
    QString typed;
    // Its userType is compared as well, so U and D must match the type the window stores: U(16)
    // passes only if 16 is stored as unsigned int.
    QVariant stored;   // invalid: refused
    QString refusal;   // the refusal box's text
};

// These pin the QVariant's type, so the comparisons in the test also check the stored type and not
// only the number.
QVariant U(unsigned int v) { return QVariant::fromValue(v); }
QVariant D(double v) { return QVariant::fromValue(v); }

// What happened when the user chose the entry and typed.
struct Outcome {
    // Read when the dialog opens, before it is answered, so it shows the prefilled text.
    QString initialText;
    // Both parents are captured so that the test can require the input dialog and the refusal box
    // to sit over the main window.
    QWidget* dialogParent = nullptr;
    QWidget* boxParent = nullptr;
    // Counts triggers of action4 during one run: 0 is expected after a refusal or a cancel, and 1
    // after an accepted value.
    int refreshes = 0;
};

// Queues the expected input dialog and, when a refusal is given, the "Incorrect Value" box after
// it. It then triggers the action and checks that the driver finished. Expectations are queued
// before the trigger because the modal dialog runs inside trigger().
Outcome RunDialog(MainWindow& window, QAction* action, const DialogTexts& texts,
                  const ModalDriver::Action& answer, const std::optional<QString>& refusal) {
    Outcome outcome;
    // The lambda captures this call's local outcome by reference, so the connection is removed
    // before returning; a later action4 trigger would otherwise write to a dead object.
    const QMetaObject::Connection counting =
        QObject::connect(window.action4, &QAction::triggered, [&] { ++outcome.refreshes; });
    ModalDriver driver;
    driver.Expect(texts.title, texts.prompt, [&](QWidget* dialog) {
        // qobject_cast assumes that the widget matched by title and prompt is a QInputDialog.
        outcome.initialText = qobject_cast<QInputDialog*>(dialog)->textValue();
        outcome.dialogParent = dialog->parentWidget();
        answer(dialog);
    });
    // The refusal box is expected only after the input dialog, so a refused value must open it
    // once the first dialog closes.
    if (refusal)
        driver.Expect("Incorrect Value", *refusal, [&](QWidget* box) {
            outcome.boxParent = box->parentWidget();
            ModalDriver::Accept()(box);
        });
    action->trigger();
    // A dialog that never appeared, or texts that did not match, make Finish return false and fail
    // the row.
    EXPECT_TRUE(driver.Finish());
    QObject::disconnect(counting);
    return outcome;
}

TEST(ValueDialogsTest, StoresWhatPassesAndRefusesTheRest) {
    MainWindow& window = MakeMainWindow();
    using W = Ui::MainWindow;
    // Worked cases: " 16 " and "+16" store 16; "24", "abc" and "" get the same text as "0"; "1e-1"
    // stores 0.1 and "nan" is refused; 4294967295 is accepted while one more is refused. The band
    // end must lie below half the encoder rate (48000 gives 24000, 44100 gives 22050) and above
    // the start, while the start must lie between 0 and the end.
    const Row rows[] = {
        {&W::mMenuDecoderFrameSize, {}, "16", U(16), {}},
        {&W::mMenuDecoderFrameSize, {}, "1", U(1), {}},
        {&W::mMenuDecoderFrameSize, {}, " 16 ", U(16), {}},
        {&W::mMenuDecoderFrameSize, {}, "+16", U(16), {}},
        {&W::mMenuDecoderFrameSize, {}, "0", {}, kPowerOfTwo},
        {&W::mMenuDecoderFrameSize, {}, "24", {}, kPowerOfTwo},
        {&W::mMenuDecoderFrameSize, {}, "abc", {}, kPowerOfTwo},
        {&W::mMenuEncoderFrameSize, {}, "4096", U(4096), {}},
        {&W::mMenuEncoderFrameSize, {}, "", {}, kPowerOfTwo},
        {&W::mMenuDecoderSampleRate, {}, "0", {}, "Make sure the value is greater than 0"},
        {&W::mMenuEncoderSampleRate, {}, "44100", U(44100), {}},
        {&W::mMenuDecayTimer, {}, "0", U(0), {}},
        {&W::mMenuDecayTimer, {}, "-5", {}, kNotNegative},
        {&W::mMenuDecoderFactor, {}, "3", U(3), {}},
        {&W::mMenuDecoderFactor, {}, "1.5", {}, kNotNegative},
        {&W::mUsePValue, {}, "0", D(0.0), {}},
        {&W::mUsePValue, {}, "1", D(1.0), {}},
        {&W::mUsePValue, {}, "1e-1", D(0.1), {}},
        {&W::mUsePValue, {}, "1.5", {}, kUnit},
        {&W::mUsePValue, {}, "nan", {}, kUnit},
        {&W::mMenuWatermarkAlpha, {}, "30", D(30.0), {}},
        {&W::mMenuWatermarkAlpha, {}, "30.5", {}, "Make sure the value is between 0 and 30"},
        {&W::mUseKey, {}, "4294967295", U(4294967295u), {}},
        {&W::mUseKey, {}, "4294967296", {}, "Incorrect Value"},
        {&W::mSetEncodingFrequency, {}, "", {}, "Incorrect Value"},
        {&W::mSetEncodingDuration, {}, "250", U(250), {}},
        {&W::mSetEncodingStart, {}, "-1", {}, "Incorrect Value"},
        // The band rows test against the other limit and the encoder rate as they are now.
        {&W::mMenuBandwidthStart, {{&W::mMenuBandwidthEnd, U(13000)}}, "13000", {},
         "Make sure the value is greater than 0 and less than 13000"},
        {&W::mMenuBandwidthStart, {{&W::mMenuBandwidthEnd, U(13000)}}, "12999", U(12999), {}},
        {&W::mMenuBandwidthStart, {{&W::mMenuBandwidthEnd, U(13000)}}, "0", {},
         "Make sure the value is greater than 0 and less than 13000"},
        {&W::mMenuBandwidthStart, {{&W::mMenuBandwidthEnd, U(9000)}}, "9500", {},
         "Make sure the value is greater than 0 and less than 9000"},
        {&W::mMenuBandwidthEnd,
         {{&W::mMenuBandwidthStart, U(600)}, {&W::mMenuEncoderSampleRate, U(48000)}}, "600", {},
         "Make sure the value is greater than 600 and less than 24000"},
        {&W::mMenuBandwidthEnd,
         {{&W::mMenuBandwidthStart, U(600)}, {&W::mMenuEncoderSampleRate, U(48000)}}, "24000",
         {}, "Make sure the value is greater than 600 and less than 24000"},
        {&W::mMenuBandwidthEnd,
         {{&W::mMenuBandwidthStart, U(600)}, {&W::mMenuEncoderSampleRate, U(48000)}}, "23999",
         U(23999), {}},
        {&W::mMenuBandwidthEnd,
         {{&W::mMenuBandwidthStart, U(1000)}, {&W::mMenuEncoderSampleRate, U(44100)}}, "22050",
         {}, "Make sure the value is greater than 1000 and less than 22050"},
    };
    for (const Row& row : rows) {
        QAction* action = window.*row.action;
        SCOPED_TRACE((action->objectName() + " typed \"" + row.typed + "\"").toStdString());
        // Presets go straight into the other actions' data before the dialog opens; for example,
        // an end of 13000 makes a start of 13000 a refusal.
        for (const auto& [other, value] : row.before) (window.*other)->setData(value);
        // Captured before the run: the dialog must open showing it, and a refusal must leave it
        // unchanged.
        const QVariant old = action->data();
        // A default-constructed QVariant in stored marks a row that must be refused.
        const bool refused = !row.stored.isValid();
        const Outcome outcome =
            RunDialog(window, action, TextsOf(action), ModalDriver::TypeAndAccept(row.typed),
                      refused ? std::optional<QString>(row.refusal) : std::nullopt);
        EXPECT_EQ(outcome.initialText, old.toString());
        EXPECT_EQ(outcome.dialogParent, &window);
        if (refused) {
            EXPECT_EQ(outcome.boxParent, &window);
            EXPECT_EQ(action->data(), old);
            EXPECT_EQ(outcome.refreshes, 0);
        } else {
            // Checked separately from the value so that a double stored where unsigned int is
            // expected fails with a clear message.
            EXPECT_EQ(action->data().userType(), row.stored.userType());
            EXPECT_EQ(action->data(), row.stored);
            EXPECT_EQ(outcome.refreshes, 1);
        }
    }
}

// Covers a cancel, which must leave data, refresh count and title untouched, and an accepted value
// equal to the old one, which still refreshes once.
TEST(ValueDialogsTest, CancelChangesNothingAndTheSameValueStillRefreshes) {
    MainWindow& window = MakeMainWindow();
    using W = Ui::MainWindow;
    // The three settings cover a power-of-two unsigned value, a double and the key.
    for (ActionMember member : {&W::mMenuDecoderFrameSize, &W::mUsePValue, &W::mUseKey}) {
        QAction* action = window.*member;
        SCOPED_TRACE(action->objectName().toStdString());
        const QVariant old = action->data();
        const QString title = window.windowTitle();
        Outcome outcome = RunDialog(window, action, TextsOf(action), ModalDriver::Reject(),
                                    std::nullopt);
        EXPECT_EQ(action->data(), old);
        EXPECT_EQ(outcome.refreshes, 0);
        EXPECT_EQ(window.windowTitle(), title);

        // Typing old.toString() re-enters the current value, so the data cannot change and only
        // the refresh count tells acceptance apart.
        outcome = RunDialog(window, action, TextsOf(action),
                            ModalDriver::TypeAndAccept(old.toString()), std::nullopt);
        EXPECT_EQ(action->data(), old);
        EXPECT_EQ(outcome.refreshes, 1);
    }
    // An accepted key shows in the title at once.
    RunDialog(window, window.mUseKey, TextsOf(window.mUseKey),
              ModalDriver::TypeAndAccept("777"), std::nullopt);
    // The key shows in the title surrounded by spaces, as " K-777 ".
    EXPECT_TRUE(window.windowTitle().contains(" K-777 ")) << window.windowTitle().toStdString();
}

// The filter action is checkable, and each trigger flips it: only the flip to checked opens the
// limit dialog.
TEST(ValueDialogsTest, TransientFilterAsksForItsLimitOnlyWhenChecked) {
    CloudSettings cloud = TestCloudSettings();
    // It starts unchecked with a limit of 0.3, so the first trigger checks it and the dialog opens
    // prefilled "0.3".
    cloud.transientFilter = false;
    cloud.transientFilterLimit = 0.3;
    MainWindow& window = MakeMainWindow(cloud);
    QAction* filter = window.mMenuTransientFilter;
    const DialogTexts& texts = TextsOf(filter);
    ASSERT_FALSE(filter->isChecked());

    // Checked and cancelled: it stays checked with the old limit, nothing refreshed.
    Outcome outcome = RunDialog(window, filter, texts, ModalDriver::Reject(), std::nullopt);
    EXPECT_EQ(outcome.initialText, "0.3");
    EXPECT_TRUE(filter->isChecked());
    EXPECT_EQ(filter->data().toDouble(), 0.3);
    EXPECT_EQ(outcome.refreshes, 0);

    // Unchecked: no dialog, only the refresh, and the title loses the filter.
    int refreshes = 0;
    // A counter of its own, because no dialog opens here and RunDialog is not used.
    auto counting = QObject::connect(window.action4, &QAction::triggered, [&] { ++refreshes; });
    // Nothing is queued on this driver, so its Finish within the 300 ms given is expected to
    // succeed, which shows that no dialog opened.
    ModalDriver none;
    filter->trigger();
    EXPECT_TRUE(none.Finish(std::chrono::milliseconds(300)));
    QObject::disconnect(counting);
    EXPECT_FALSE(filter->isChecked());
    EXPECT_EQ(refreshes, 1);
    // Unchecking drops the "TF-" part from the advanced info line.
    EXPECT_FALSE(window.mAdvancedInfoLabel->text().contains("TF-"));

    // Checked again with a refused limit: still checked, old limit.
    RunDialog(window, filter, texts, ModalDriver::TypeAndAccept("2"), kUnit);
    // A refused limit still leaves the filter checked, keeping 0.3.
    EXPECT_TRUE(filter->isChecked());
    EXPECT_EQ(filter->data().toDouble(), 0.3);

    // Unchecked, then checked with a new limit: the line shows it.
    filter->setChecked(false);
    outcome = RunDialog(window, filter, texts, ModalDriver::TypeAndAccept("0.25"), std::nullopt);
    EXPECT_EQ(filter->data().toDouble(), 0.25);
    EXPECT_EQ(outcome.refreshes, 1);
    // The line begins with the filter's limit and is followed by the "WA-" part.
    EXPECT_TRUE(window.mAdvancedInfoLabel->text().startsWith("[ TF-0.25 WA-"))
        << window.mAdvancedInfoLabel->text().toStdString();
}

}  // namespace
}  // namespace tonvane::test
