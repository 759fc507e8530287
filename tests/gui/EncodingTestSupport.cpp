/*
 * Drives the main window and the encoder window the way a user would, through widgets that are
 * either MainWindow members or found by object name. The fixture builds the main window in SetUp
 * and destroys it in TearDown, so every helper that goes through Window() is usable only between
 * those two calls. A typical test opens an encoder, drops files on it, fills a tab with one of the
 * Use* helpers and presses OK. It then polls with WaitUntil on Shows or WaitIdle. EncoderTabs,
 * ShowPage and Field report a missing widget as a non-fatal failure, and the callers skip the step
 * that needed it.
 */
#include "EncodingTestSupport.h"

#include "service/controller/ProcessingController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <sstream>

namespace tonvane::test {

namespace {

// A missing encoder window and a missing tab widget both end in one failure message and a null
// result, which EncodingTabCount and Tab turn into 0 and null.
QTabWidget* EncoderTabs(MainWindow& window) {
    EncoderWindow* encoder = window.GetEncoderWindow();
    QTabWidget* tabs = encoder ? Tabs(*encoder) : nullptr;
    if (!tabs) ADD_FAILURE() << "the encoder window has no tabs";
    return tabs;
}

}  // namespace

// Builds the expected lines in input order, two per input: the start line, then the end line. For
// {"a.wav"} the result is {"Encoding of a.wav ", "End of encoding of a.wav "}.
std::vector<std::string> CompleteRunLines(const std::vector<std::string>& inputs) {
    std::vector<std::string> lines;
    for (const std::string& input : inputs) {
        lines.push_back("Encoding of " + input + " ");
        lines.push_back("End of encoding of " + input + " ");
    }
    return lines;
}

std::string Describe(const std::vector<Detection>& found) {
    std::ostringstream out;
    for (const Detection& d : found) out << d.code << "@" << d.seconds << " ";
    return found.empty() ? "nothing" : out.str();
}

// The scratch folder is named after the running test, so each test writes into its own folder.
EncodingWindowTest::EncodingWindowTest()
    : mFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

// mWindow stays null until here, so Window() must not be used from the constructor; the window is
// configured from the overridable Settings().
void EncodingWindowTest::SetUp() { mWindow = &MakeMainWindow(Settings()); }

void EncodingWindowTest::TearDown() { DestroyMainWindow(); }

// Triggers the same action as the "Select a file to encode" entry, then checks that the main
// window now holds a visible encoder window.
EncoderWindow& EncodingWindowTest::OpenFileEncoder() {
    Window().mSelectFileToEncode->trigger();
    EncoderWindow* encoder = Window().GetEncoderWindow();
    EXPECT_TRUE(encoder && encoder->isVisible());
    return *encoder;
}

// Finds the entry by its visible text among the Encode button's actions; when several entries
// match, the last one is triggered.
EncoderWindow& EncodingWindowTest::OpenRealTimeEncoder() {
    QAction* realTime = nullptr;
    for (QAction* action : Window().mEncodeAnotherButton->actions())
        if (action->text() == "Real Time Encoder") realTime = action;
    if (realTime) realTime->trigger();
    else ADD_FAILURE() << "the Encode button has no \"Real Time Encoder\" entry";
    EncoderWindow* encoder = Window().GetEncoderWindow();
    EXPECT_TRUE(encoder && encoder->isVisible());
    // The devices are listed on a worker; the tab offers them once they are in.
    QPushButton* ok = encoder ? encoder->findChild<QPushButton*>("mOK") : nullptr;
    // The && skips the 30-second poll entirely when no OK button was found, and the message then
    // reports the devices as never listed.
    EXPECT_TRUE(ok && WaitUntil([ok] { return ok->isEnabled(); }, std::chrono::seconds(30)))
        << "the sound devices were never listed";
    return *encoder;
}

// The paths become file URLs in one mime payload sent to the drop area. The drop must be accepted
// at the enter stage, otherwise the helper stops the test.
void EncodingWindowTest::DropOnWindow(EncoderWindow& encoder,
                                      const std::vector<std::string>& paths) {
    QWidget* area = encoder.findChild<QWidget*>("mInputOutputWidget");
    ASSERT_NE(area, nullptr);
    QList<QUrl> urls;
    for (const std::string& path : paths) urls << QUrl::fromLocalFile(Q(path));
    bool entered = false;
    SendDrop(area, UrlMime(urls), &entered);
    ASSERT_TRUE(entered);
    // Lets the window handle what the drop posted before the caller reads tabs or fields.
    QApplication::processEvents();
}

// The tab widget also holds the add tab, so its count is one more than the number of encoding
// tabs: a count of 3 gives 2. Without tabs the result is 0.
int EncodingWindowTest::EncodingTabCount() {
    QTabWidget* tabs = EncoderTabs(Window());
    return tabs ? tabs->count() - 1 : 0;
}

// QTabWidget::widget also returns null for an index out of range.
QWidget* EncodingWindowTest::Tab(int tab) {
    QTabWidget* tabs = EncoderTabs(Window());
    return tabs ? tabs->widget(tab) : nullptr;
}

namespace {
// The insertion page of a tab, chosen as a user clicks its title.
void ShowPage(QWidget* tab, int page) {
    // Page 0 holds the insertion points, page 1 the single code and page 2 the sequence, as the
    // Use* helpers below choose them.
    auto* pages = tab ? tab->findChild<QTabWidget*>("tabWidget") : nullptr;
    if (!pages) {
        ADD_FAILURE() << "a tab without insertion pages";
        return;
    }
    pages->setCurrentIndex(page);
}
}  // namespace

void EncodingWindowTest::UseInsertionPoints(int tab, const QString& codes,
                                            const QString& timings) {
    ShowPage(Tab(tab), 0);
    if (auto* f = Field(tab, "mIPWatermarkCodes")) f->setText(codes);
    if (auto* f = Field(tab, "mTimings")) f->setText(timings);
}

void EncodingWindowTest::UseSequence(int tab, const QString& start, const QString& end,
                                     const QString& interval, bool repeat) {
    ShowPage(Tab(tab), 2);
    if (auto* f = Field(tab, "mStartCode")) f->setText(start);
    if (auto* f = Field(tab, "mEndCode")) f->setText(end);
    if (auto* f = Field(tab, "mInterval")) f->setText(interval);
    // The repeat box is looked up as a QCheckBox through Field's type parameter; the other fields
    // use the default QLineEdit.
    if (auto* f = Field<QCheckBox>(tab, "mRepeat")) f->setChecked(repeat);
}

void EncodingWindowTest::UseSingle(int tab, const QString& code) {
    ShowPage(Tab(tab), 1);
    if (auto* f = Field(tab, "mSingleWatermark")) f->setText(code);
}

void EncodingWindowTest::UseStrength(double alpha) {
    Window().mMenuWatermarkAlpha->setData(QVariant::fromValue(alpha));
}

// The encoder is looked up again rather than passed in, so the click goes to whichever encoder
// window the main window holds now.
void EncodingWindowTest::PressOk() {
    EncoderWindow* encoder = Window().GetEncoderWindow();
    auto* ok = encoder ? encoder->findChild<QPushButton*>("mOK") : nullptr;
    ASSERT_NE(ok, nullptr);
    ok->click();
}

// Idle needs all of these at once: the controller reports no job and the window's own running flag
// is clear. The clear, save, cache and play controls must be enabled again, and stop must be
// disabled.
bool EncodingWindowTest::IsIdle() {
    MainWindow& w = Window();
    return !ProcessingController::Instance().IsRunning() && !w.mRunning &&
           w.mClearEncodingButton->isEnabled() && w.mEncodingSaveButton->isEnabled() &&
           w.mClearLeftCacheButton->isEnabled() && !w.mStopFileEncoding->isEnabled() &&
           w.mPlay->isEnabled();
}

bool EncodingWindowTest::WaitIdle(std::chrono::milliseconds deadline) {
    return WaitUntil([this] { return IsIdle(); }, deadline);
}

// Only rows whose foreground is exactly Qt::red are collected, in list order.
std::vector<QString> EncodingWindowTest::RedLines() {
    std::vector<QString> red;
    const QListWidget* list = Window().mListWidgetEncoding;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (item->foreground().color() == QColor(Qt::red)) red.push_back(item->text());
    }
    return red;
}

// Whole lines are compared, so the caller must include the trailing space, as in "Encoding of
// <path> ".
bool EncodingWindowTest::Shows(const std::string& line) {
    const std::vector<std::string> lines = ListLines(Window().mListWidgetEncoding);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The driver is given its answer for the "Open" dialog before the action is triggered, since the
// dialog appears in response to that action. Afterwards it waits up to 30 seconds for idle and
// checks that tab 0 is current. It then parses the Detected cache.
std::vector<Detection> EncodingWindowTest::DecodeInDecoderTab(const std::string& path) {
    ModalDriver driver;
    driver.Expect("Open", "", ModalDriver::ChooseFile(Q(path)));
    Window().mSelectWAVFile->trigger();
    EXPECT_TRUE(driver.Finish());
    EXPECT_TRUE(WaitIdle(std::chrono::seconds(30)));
    EXPECT_EQ(Window().tabWidget->currentIndex(), 0);
    return DetectionsIn(Window().mDetectedCache);
}

}  // namespace tonvane::test
