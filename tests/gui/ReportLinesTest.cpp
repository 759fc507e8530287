// Report lines: the window's callbacks called from a job thread, what reaches the three
// lists and caches, and the pieces that need no window (the detection-rate meter on an
// injected clock, the progress values, the log writer's failures).

#include "gui/main/ReportLines.h"

#include "GuiTestSupport.h"

#include "gui/main/InputDevices.h"
#include "service/controller/ProcessingController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <cmath>
#include <limits>
#include <thread>

using namespace tonvane;
using namespace tonvane::test;

namespace {

// Clock reading handed to the meter through FakeTicks; every test that installs FakeTicks sets
// this before each recorded line. It is shared by all tests in the file, so a test that installs
// the fake clock must put the steady clock back before it ends.
std::int64_t gFakeTicks = 0;
std::int64_t FakeTicks() { return gFakeTicks; }
// The meter's ticks are taken here as 100 ns units, so 1 ms is 10000 ticks: 2000 ms becomes
// 20,000,000 ticks, which the meter reports as a mean of 2.0 s.
constexpr std::int64_t kTicksPerMs = 10000;

// One meter scenario: atMs holds the clock offsets in milliseconds, meanLabels holds the expected
// mean label after each of those lines (same length as atMs), and lastCount holds the count label
// after the last line.
struct MeterCase {
    const char* name;
    std::vector<std::int64_t> atMs;  // clock readings of successive lines
    std::vector<const char*> meanLabels;
    const char* lastCount;
};

// Installs the fake clock around each test and restores the default steady clock, passed as null,
// so tests outside this fixture see real time.
class DetectionRateMeterTest : public ::testing::Test {
protected:
    void SetUp() override { SetDetectionRateClock(&FakeTicks); }
    void TearDown() override { SetDetectionRateClock(nullptr); }
};

// Each case drives a fresh meter through successive clock readings and checks the mean label after
// every line and the count label after the last. The expected labels show three significant digits
// and an exponent form for large means, for example a 1234 s mean shows as "1.23e+03".
TEST_F(DetectionRateMeterTest, MeanOfTheIntervalsTruncatedToMilliseconds) {
    const std::vector<MeterCase> cases = {
        {"first line sets only the time base", {5000}, {"0"}, "1"},
        // 1000.5 ms counts as 1000 ms; (1.999 + 1.0) / 2 = 1.4995 shows as 1.5.
        {"worked example", {0, 1000, 3000}, {"0", "1", "1.5"}, "3"},
        {"sub-millisecond intervals count as zero", {0, 0, 0}, {"0", "0", "0"}, "3"},
        {"three digits", {0, 1234}, {"0", "1.23"}, "2"},
        {"long gaps switch to exponent form", {0, 1234000}, {"0", "1.23e+03"}, "2"},
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.name);
        DetectionRateMeter meter;
        for (std::size_t i = 0; i < c.atMs.size(); ++i) {
            // The large base keeps readings well away from zero. The second reading gets 5000
            // extra ticks (0.5 ms), so in the worked example the intervals are 1000.5 ms and
            // 1999.5 ms, which truncate to 1000 and 1999 ms. In the all-zero case the third
            // reading lies 0.5 ms before the second, and the expected mean is still 0.
            gFakeTicks = 1'000'000'000 + c.atMs[i] * kTicksPerMs + (i == 1 ? 5000 : 0);
            EXPECT_EQ(MeanLabelText(meter.RecordAndGetMean()), c.meanLabels[i]) << "line " << i;
        }
        // The count label equals the number of recorded lines, including the first, which only set
        // the time base.
        EXPECT_EQ(CountLabelText(meter.GetCount()), c.lastCount);
    }
}

// Reset must clear the count, the mean and the last reading, so the next line only sets a new time
// base. The second half runs the real steady clock through 1000 back-to-back records.
TEST_F(DetectionRateMeterTest, ResetStartsOverAndTheSteadyClockNeverRunsBackwards) {
    DetectionRateMeter meter;
    gFakeTicks = 0;
    meter.Record();
    gFakeTicks = 2000 * kTicksPerMs;
    meter.Record();
    // Two readings 2000 ms apart give a single interval, so the mean is exactly 2.0 s.
    EXPECT_DOUBLE_EQ(meter.meanSeconds, 2.0);
    meter.Reset();
    EXPECT_EQ(meter.count, 0);
    EXPECT_EQ(meter.meanSeconds, 0.0);
    EXPECT_EQ(meter.lastTicks, 0);
    gFakeTicks = 9000 * kTicksPerMs;
    // Had lastTicks survived the reset, this reading 9000 ms after the old base would give a 9 s
    // interval; a mean of 0 shows it counts as a first line.
    EXPECT_EQ(meter.RecordAndGetMean(), 0.0);  // the first line after a reset

    // Switches to the steady clock part-way through the test; the fixture's TearDown sets null
    // again afterwards.
    SetDetectionRateClock(nullptr);  // the steady clock
    DetectionRateMeter real;
    std::int64_t previous = SteadyTicks();
    for (int i = 0; i < 1000; ++i) {
        real.Record();
        // Back-to-back records may fall within the same millisecond, but the mean must never go
        // negative.
        EXPECT_GE(real.meanSeconds, 0.0);
        const std::int64_t t = SteadyTicks();
        EXPECT_GE(t, previous);
        previous = t;
    }
}

// Marks the boundary of the count label: six digits still print in full, while one million
// switches to exponent form.
TEST(DetectionRateMeterLabels, CountLabelSwitchesToExponentFormAtOneMillion) {
    EXPECT_EQ(CountLabelText(999999), "999999");
    EXPECT_EQ(CountLabelText(1000000), "1e+06");
}

// ProgressPercent maps a fraction to a whole percent by truncation, so 0.999 gives 99, not 100. It
// returns no value for anything outside [0, 1], for NaN and for both infinities, which lets
// callers leave the bar untouched.
TEST(ProgressPercent, TruncatesAndRefusesValuesOutsideTheBar) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, std::optional<int>>> cases = {
        {0.0, 0},          {0.999, 99},         {0.5, 50},  {1.0, 100},
        {-0.1, std::nullopt}, {1.0000001, std::nullopt}, {nan, std::nullopt},
        {inf, std::nullopt},  {-inf, std::nullopt},
    };
    for (const auto& [fraction, expected] : cases)
        EXPECT_EQ(ProgressPercent(fraction), expected) << fraction;
}

TEST(WriteLogFile, WritesTheLinesAsUtf8AndReplacesTheOldContent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file name is built from UTF-8 bytes with an accented letter, so WriteLogFile must handle
    // non-ASCII paths.
    const QString path = dir.filePath(QString::fromUtf8("journal-\xc3\xa9t\xc3\xa9.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // 200000 bytes of old content: if the writer did not truncate, trailing 'x' bytes would
        // remain after the shorter new text.
        old.write(QByteArray(200000, 'x'));
    }
    // An empty line and a UTF-8 line with a trailing tab: each line comes back byte for byte
    // followed by one "\n", so the empty line becomes a bare "\n".
    const std::vector<std::string> lines = {"A = 65\tT = 12.5s\tWM = 5\t", "",
                                            "\xc3\xa9v\xc3\xa9nement\t"};
    QString reason;
    ASSERT_TRUE(WriteLogFile(path, lines, reason)) << reason.toStdString();
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll().toStdString(),
              "A = 65\tT = 12.5s\tWM = 5\t\n\n\xc3\xa9v\xc3\xa9nement\t\n");
}

TEST(WriteLogFile, SaysWhyAFileCannotBeWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 100000 lines of 40 characters, about 4.1 MB with newlines, so the write to the full device
    // fails on volume of data and not only on an empty file.
    const std::vector<std::string> lines(100000, std::string(40, 'y'));
    // The three paths cover three different ways to fail: opening a directory as a file, a parent
    // folder that does not exist, and /dev/full, where every write fails for lack of space.
    const std::vector<QString> paths = {
        dir.path(),                              // a folder
        dir.filePath("missing/folder/log.txt"),  // a folder that does not exist
        "/dev/full",                             // a full disk
    };
    for (const QString& path : paths) {
        QString reason;
        EXPECT_FALSE(WriteLogFile(path, lines, reason)) << path.toStdString();
        // The reason string is the only report the caller gets, so it must be filled on each
        // failure.
        EXPECT_FALSE(reason.isEmpty()) << path.toStdString();
    }
}

// --- Through the window: callbacks on a job thread, lines in the lists and caches ---

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Matches a "[hh:mm:ss.mmm]" prefix followed by a tab at the very start of a line; Report uses it
// both to detect and to strip the stamp.
const QString kTimeStamp = QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\]\t)");

// Runs body on a thread of its own, as the job thread would call the callbacks.
template <typename Body>
void OnJobThread(Body body) {
    // join returns once body ends, but lines the callbacks hand to the window are checked only
    // after the caller runs the event loop through WaitUntil or ProcessEventsFor.
    std::thread(body).join();
}

// The arguments of one callback call plus the expected line. The expected text is compared after
// any time stamp is removed.
struct Row {
    const char* name;
    EngineEventKind kind;
    const char* text;
    double timeMs;
    double value;
    std::uint32_t code;
    const char* expected;  // nullptr: no line at all
};

enum class Colour { Default, Gray, Red };

// Reads the item's foreground: no data counts as the default colour. Otherwise the brush must be
// solid and either gray or red; any other colour fails the test.
Colour ColourOf(const QListWidgetItem* item) {
    const QVariant brush = item->data(Qt::ForegroundRole);
    if (!brush.isValid()) return Colour::Default;
    const QBrush b = brush.value<QBrush>();
    EXPECT_EQ(b.style(), Qt::SolidPattern);
    if (b.color() == QColor(Qt::gray)) return Colour::Gray;
    if (b.color() == QColor(Qt::red)) return Colour::Red;
    ADD_FAILURE() << "unexpected colour " << b.color().name().toStdString();
    return Colour::Default;
}

class ReportLinesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserInterface ui = TestUserInterface();
        // This text appears in sync lines as "EV SYNC", "EV RESYNC" and "EV DESYNC", and alone on
        // update lines.
        ui.EE = "EV";
        ui.useCodeMapping = false;
        // The mapping is positional against codeIdRange {7, 9, 11}: 7 shows as Seven and 9 as
        // Nine. Code 11 is in the range but has no name, and code 8 is outside it; the tests
        // expect no line for either.
        ui.codeMapping = {"Seven", "Nine"};
        mWindow = &MakeMainWindow(TestCloudSettings(), ui);
        // Base 10 prints codes in decimal; the hexadecimal case sets 16 and expects 255 to show as
        // "FF".
        mWindow->mLastDecodingInfo.codeBase = 10;
        mWindow->mLastDecodingInfo.codeIdRange = {7, 9, 11};
        mWindow->mLastEncodingInfo.codeBase = 10;
        mWindow->mCloudSettings.codeIdRange = {7, 9, 11};
        // Only the lists are emptied; the caches may keep earlier entries, which is why Report
        // compares cache sizes before and after.
        mWindow->mListWidgetLeft->clear();
        mWindow->mListWidgetRight->clear();
        mWindow->mListWidgetEncoding->clear();
    }
    void TearDown() override { DestroyMainWindow(); }

    // As the user picks the report mode from the menu (which also shows or hides the
    // statistics beside the play button).
    void ShowTimeStamps(bool on) {
        (on ? mWindow->mDecoderReportDetectionTime : mWindow->mDecoderReportDefault)->trigger();
    }

    // Calls the callback with the row on a job thread; checks the new line (text with
    // any time stamp removed) and the cache, and returns the new item or null.
    QListWidgetItem* Report(EngineEventCallback callback, QListWidget* list,
                            const std::vector<std::string>& cache, const Row& row, bool stamped,
                            bool newestOnTop = true) {
        // Counts taken before the call let the check tell exactly one new line and one new cache
        // entry from anything else.
        SCOPED_TRACE(row.name);
        const int rowsBefore = list->count();
        const std::size_t cachedBefore = cache.size();
        MainWindow* window = mWindow;
        // The arguments come from the row, so a null text or a NaN time reaches the callback
        // exactly as a job would pass it.
        OnJobThread([&] { callback(window, row.kind, row.text, row.timeMs, row.value, row.code); });
        if (!row.expected) {
            // When no line is expected, 50 ms of event processing gives any wrongly posted line
            // the chance to arrive before the counts are compared.
            ProcessEventsFor(std::chrono::milliseconds(50));
            EXPECT_EQ(list->count(), rowsBefore);
            EXPECT_EQ(cache.size(), cachedBefore);
            return nullptr;
        }
        EXPECT_TRUE(WaitUntil([&] { return list->count() == rowsBefore + 1; }));
        // Stops here if the line never came, so item() is not read at a row that does not hold the
        // new line.
        if (list->count() != rowsBefore + 1) return nullptr;
        // The Detected and Processing lists insert at the top; the encoding list appends at the
        // bottom.
        QListWidgetItem* item = list->item(newestOnTop ? 0 : list->count() - 1);
        QString text = item->text();
        const QRegularExpression stamp(kTimeStamp);
        EXPECT_EQ(stamp.match(text).hasMatch(), stamped) << text.toStdString();
        // Removing the stamp leaves the text the callback builds, which is the same with stamps on
        // or off.
        text.remove(stamp);
        EXPECT_EQ(text.toStdString(), row.expected);
        EXPECT_EQ(cache.size(), cachedBefore + 1);
        if (!cache.empty()) {
            // The cache stores the full shown text, stamp included, and appends at the end even
            // when the list inserts at the top.
            EXPECT_EQ(cache.back(), item->text().toStdString());
        }
        return item;
    }

    MainWindow* mWindow = nullptr;
};

TEST_F(ReportLinesWindowTest, DetectedLinesOfEveryKind) {
    // Decimal, hexadecimal; time stamps off and on; mapping off and on.
    const std::vector<Row> plain = {
        {"detection, empty text", EngineEventKind::Detection, "", 12500, 65, 5, "A = 65\tT = 12.5s\tWM = 5\t"},
        {"detection with a text, time 0", EngineEventKind::Detection, "Decision", 0, 65, 5, "Decision\tT = 0s\tWM = 5\t"},
        {"update with a text, time 0", EngineEventKind::SyncUpdate, "x", 0, 1, 5, "x\tEV\tWM = 5\t"},
        {"lock, time 0", EngineEventKind::SyncLock, "", 0, 65, 5, "A = 65\tEV SYNC\tWM = 5\t"},
        {"relock with a text", EngineEventKind::SyncRelock, "lock", 1000, 1, 9, "lock\tEV RESYNC\tT = 1s\tWM = 9\t"},
        {"lost, time NaN", EngineEventKind::SyncLost, "", kNaN, 2.5, 5, "A = 2.5\tEV DESYNC\tT = nans\tWM = 5\t"},
        {"six significant digits", EngineEventKind::Detection, "", 12345678, 1234567, 4294967295u,
         "A = 1.23457e+06\tT = 12345.7s\tWM = 4294967295\t"},
    };
    // Every plain row is reported twice, without and then with stamps, and must keep the default
    // colour each time. The rows also trace the formats: 12500 ms shows as "T = 12.5s", a text
    // replaces "A = value", a NaN time shows as "nans", and sync lines at time 0 carry no T part.
    for (bool stamped : {false, true}) {
        ShowTimeStamps(stamped);
        for (const Row& row : plain) {
            QListWidgetItem* item = Report(&MainWindow::OnDecodingReport, mWindow->mListWidgetLeft,
                                           mWindow->mDetectedCache, row, stamped);
            if (item) {
                EXPECT_EQ(ColourOf(item), Colour::Default) << row.name;
            }
        }
    }
    ShowTimeStamps(false);

    // With base 16, code 255 prints as upper-case "FF".
    mWindow->mLastDecodingInfo.codeBase = 16;
    Report(&MainWindow::OnDecodingReport, mWindow->mListWidgetLeft, mWindow->mDetectedCache,
           {"hexadecimal", EngineEventKind::Detection, "", 0, 1, 255, "A = 1\tT = 0s\tWM = FF\t"}, false);

    // With mapping on, code 7 shows as Seven and 9 as Nine; code 8, outside the code list, and
    // code 11, past the two names, produce neither a line nor a cache entry.
    mWindow->mUserInterface.useCodeMapping = true;
    const std::vector<Row> mapped = {
        {"mapped", EngineEventKind::Detection, "", 0, 1, 9, "A = 1\tT = 0s\tWM = Nine\t"},
        {"mapped lock", EngineEventKind::SyncLock, "", 0, 1, 7, "A = 1\tEV SYNC\tWM = Seven\t"},
        {"not in the code list", EngineEventKind::Detection, "", 0, 1, 8, nullptr},
        {"beyond the short mapping", EngineEventKind::Detection, "", 0, 1, 11, nullptr},
    };
    for (const Row& row : mapped)
        Report(&MainWindow::OnDecodingReport, mWindow->mListWidgetLeft, mWindow->mDetectedCache,
               row, false);
}

TEST_F(ReportLinesWindowTest, AFailedJobShowsItsErrorAloneInRedAndCountsNoWatermark) {
    // The fake clock makes the average exact: two detections 1000 ms apart give a count of 2 and
    // an average of "1". This fixture's TearDown does not reset the clock, so the test restores it
    // at its end.
    SetDetectionRateClock(&FakeTicks);
    gFakeTicks = 0;
    Report(&MainWindow::OnDecodingReport, mWindow->mListWidgetLeft, mWindow->mDetectedCache,
           {"detection", EngineEventKind::Detection, "", 0, 1, 5, "A = 1\tT = 0s\tWM = 5\t"}, false);
    gFakeTicks = 1000 * kTicksPerMs;
    Report(&MainWindow::OnDecodingReport, mWindow->mListWidgetLeft, mWindow->mDetectedCache,
           {"detection", EngineEventKind::Detection, "", 0, 1, 5, "A = 1\tT = 0s\tWM = 5\t"}, false);
    EXPECT_EQ(mWindow->mCountLabel->text(), "2");
    EXPECT_EQ(mWindow->mAverageLabel->text(), "1");

    // Mapping and time stamps play no part in it.
    mWindow->mUserInterface.useCodeMapping = true;
    ShowTimeStamps(true);
    gFakeTicks = 5000 * kTicksPerMs;
    // A text beginning "Error: " with code 0 shows alone, with no value, time, code or stamp, even
    // though mapping and stamps are on. It is coloured red and leaves both the count and the
    // average as they were, although the clock moved on 4 s.
    QListWidgetItem* item =
        Report(&MainWindow::OnDecodingReport, mWindow->mListWidgetLeft, mWindow->mDetectedCache,
               {"error", EngineEventKind::Detection, "Error: cannot open /no/such.wav", 0, 0, 0,
                "Error: cannot open /no/such.wav"},
               false);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ColourOf(item), Colour::Red);
    EXPECT_EQ(mWindow->mCountLabel->text(), "2");
    EXPECT_EQ(mWindow->mAverageLabel->text(), "1");
    // A text that merely mentions an error is an ordinary line.
    mWindow->mUserInterface.useCodeMapping = false;
    ShowTimeStamps(false);
    // "Errors: none" goes through the normal format and counts as the third line.
    item = Report(&MainWindow::OnDecodingReport, mWindow->mListWidgetLeft, mWindow->mDetectedCache,
                  {"not an error report", EngineEventKind::Detection, "Errors: none", 0, 1, 5,
                   "Errors: none\tT = 0s\tWM = 5\t"},
                  false);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ColourOf(item), Colour::Default);
    EXPECT_EQ(mWindow->mCountLabel->text(), "3");
    SetDetectionRateClock(nullptr);
}

TEST_F(ReportLinesWindowTest, ProcessingLinesFollowTheRunningJobsScheme) {
    struct ProcessingRow {
        double value;
        int scheme;
        Colour colour;
        const char* expected;
    };
    // From these rows: under scheme 0, 7.7 gives no line, values from 7.75 up to 12.5 are gray,
    // and 12.51 is default. Under scheme 1, 7.7 already shows gray. A NaN value gives no line
    // under scheme 0 and a default-coloured "nan" line under scheme 1.
    const std::vector<ProcessingRow> rows = {
        {7.7, 0, Colour::Default, nullptr},
        {7.7, 1, Colour::Gray, "raw A = 7.7\tT = 2s\tWM = 5\t"},
        {7.75, 0, Colour::Gray, "raw A = 7.75\tT = 2s\tWM = 5\t"},
        {12.5, 0, Colour::Gray, "raw A = 12.5\tT = 2s\tWM = 5\t"},
        {12.51, 0, Colour::Default, "raw A = 12.51\tT = 2s\tWM = 5\t"},
        {12.51, 1, Colour::Default, "raw A = 12.51\tT = 2s\tWM = 5\t"},
        {kNaN, 0, Colour::Default, nullptr},
        {kNaN, 1, Colour::Default, "raw A = nan\tT = 2s\tWM = 5\t"},
    };
    for (bool stamped : {false, true}) {
        ShowTimeStamps(stamped);
        for (const ProcessingRow& r : rows) {
            SCOPED_TRACE(testing::Message() << r.value << " under scheme " << r.scheme);
            // The scheme is taken from the last decoding info; the menu check set on the next line
            // must not change the outcome.
            mWindow->mLastDecodingInfo.scheme = r.scheme;
            // The menu's scheme, the opposite one, must not matter.
            (r.scheme == 1 ? mWindow->mSchemeTVT1 : mWindow->mSchemeTVT2)->setChecked(true);
            QListWidgetItem* item =
                Report(&MainWindow::OnProcessingReport, mWindow->mListWidgetRight,
                       mWindow->mProcessingCache, {"", EngineEventKind::Detection, "raw", 2000, r.value, 5, r.expected},
                       stamped);
            if (item) {
                EXPECT_EQ(ColourOf(item), r.colour);
            }
        }
    }
    // Unmapped codes give no line; a null text adds nothing before the space.
    ShowTimeStamps(false);
    mWindow->mUserInterface.useCodeMapping = true;
    mWindow->mLastDecodingInfo.scheme = 0;
    Report(&MainWindow::OnProcessingReport, mWindow->mListWidgetRight, mWindow->mProcessingCache,
           {"unmapped", EngineEventKind::Detection, "raw", 0, 20, 8, nullptr}, false);
    // A null text is treated as empty, so the line begins with the space before "A = 20".
    Report(&MainWindow::OnProcessingReport, mWindow->mListWidgetRight, mWindow->mProcessingCache,
           {"null text", EngineEventKind::Detection, nullptr, 0, 20, 9, " A = 20\tT = 0s\tWM = Nine\t"}, false);
}

// Encoding lines are the text plus a space. When a code is present, the time and code parts
// follow; a message with code 0, or one under the mapping, ends at the space. Stamps are never
// added, even with the stamp menu item on.
TEST_F(ReportLinesWindowTest, EncodingLinesAreBareMessagesOrCodesAndErrorsAreRed) {
    ShowTimeStamps(true);  // never on encoding lines
    struct EncodingRow {
        Row row;
        bool mapping;
        Colour colour;
    };
    // An unmapped code 8 under the mapping yields no line at all, while a message with code 0
    // still shows under it.
    const std::vector<EncodingRow> rows = {
        {{"message", EngineEventKind::Detection, "Encoding of /tmp/a b.wav", 0, 0, 0, "Encoding of /tmp/a b.wav "}, false,
         Colour::Default},
        {{"code", EngineEventKind::Detection, "Marked", 1500, 0, 7, "Marked T = 1.5s\tWM = 7\t"}, false, Colour::Default},
        {{"error", EngineEventKind::Detection, "Error: cannot open /x.wav", 0, 0, 0, "Error: cannot open /x.wav "}, false,
         Colour::Red},
        {{"mapped code", EngineEventKind::Detection, "Marked", 0, 0, 9, "Marked T = 0s\tWM = Nine\t"}, true,
         Colour::Default},
        {{"message under the mapping", EngineEventKind::Detection, "Done", 0, 0, 0, "Done "}, true, Colour::Default},
        {{"unmapped code", EngineEventKind::Detection, "Marked", 0, 0, 8, nullptr}, true, Colour::Default},
    };
    for (const EncodingRow& r : rows) {
        mWindow->mUserInterface.useCodeMapping = r.mapping;
        QListWidgetItem* item =
            Report(&MainWindow::OnEncodingReport, mWindow->mListWidgetEncoding,
                   mWindow->mEncodingCache, r.row, false, /*newestOnTop=*/false);
        if (item) {
                EXPECT_EQ(ColourOf(item), r.colour) << r.row.name;
            }
    }
}

TEST_F(ReportLinesWindowTest, ListsKeepFiveHundredLinesAndCachesKeepAll) {
    MainWindow* window = mWindow;
    // One job thread posts 501 lines to each list, more than the 500 the lists hold, so the oldest
    // must fall off while the caches keep every line.
    OnJobThread([window] {
        for (int i = 0; i < 501; ++i) {
            const std::string text = "line " + std::to_string(i);
            MainWindow::OnDecodingReport(window, EngineEventKind::SyncUpdate, text.c_str(), 0, 0, 1);
            MainWindow::OnEncodingReport(window, EngineEventKind::Detection, text.c_str(), 0, 0, 0);
        }
    });
    // The count label counts the decoding reports, sync updates among them, so "501" means every
    // decoding line has been handled.
    ASSERT_TRUE(WaitUntil([&] { return window->mCountLabel->text() == "501"; }));
    ASSERT_TRUE(WaitUntil([&] { return window->mListWidgetEncoding->count() == 500 &&
                                       window->mListWidgetEncoding->item(499)->text() == "line 500 "; }));
    EXPECT_EQ(window->mListWidgetLeft->count(), 500);
    EXPECT_EQ(window->mListWidgetLeft->item(0)->text(), "line 500\tEV\tWM = 1\t");
    EXPECT_EQ(window->mListWidgetLeft->item(499)->text(), "line 1\tEV\tWM = 1\t");
    EXPECT_EQ(window->mListWidgetEncoding->item(0)->text(), "line 1 ");
    ASSERT_EQ(window->mDetectedCache.size(), 501u);
    EXPECT_EQ(window->mDetectedCache.front(), "line 0\tEV\tWM = 1\t");
    ASSERT_EQ(window->mEncodingCache.size(), 501u);
    EXPECT_EQ(window->mEncodingCache.front(), "line 0 ");
}

TEST_F(ReportLinesWindowTest, ProgressBarsTakeOnlyValuesInRange) {
    MainWindow* window = mWindow;
    // The decoding bar takes values only while its progress row is shown.
    window->mDecodingProgressLayout->show();
    struct Step {
        double fraction;
        int expected;
    };
    // After 0.999 sets 99, the NaN, negative and above-one fractions each leave the bar at 99;
    // only 1.0 then moves it to 100.
    const std::vector<Step> steps = {{0.5, 50}, {0.999, 99}, {kNaN, 99}, {-0.1, 99},
                                     {1.0000001, 99}, {1.0, 100}, {0.0, 0}};
    for (const Step& step : steps) {
        OnJobThread([&] {
            MainWindow::OnDecodingProgress(window, step.fraction);
            MainWindow::OnEncodingProgress(window, step.fraction);
        });
        ProcessEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(window->mDecodingProgressBar->value(), step.expected) << step.fraction;
        EXPECT_EQ(window->mEncodingProgressBar->value(), step.expected) << step.fraction;
    }
    // Without its progress row the decoding bar stays as it is.
    window->mDecodingProgressLayout->hide();
    OnJobThread([&] { MainWindow::OnDecodingProgress(window, 0.42); });
    ProcessEventsFor(std::chrono::milliseconds(20));
    // The last step set 0, so 0.42 would have shown as 42 had the hidden row not kept the bar as
    // it was.
    EXPECT_EQ(window->mDecodingProgressBar->value(), 0);
}

// A live run from a device of the seam keeps the controller busy, so the callbacks wait
// for the GUI as they do in a real run.
// Two hours of silence at 8 kHz, written sparse: a decode of it runs for far longer than
// a test needs, and no sound device or server can end it early under load.
void WriteLongSilentWav(const QString& path) {
    // 16-bit mono at 8000 Hz is 16000 bytes a second; 7200 s gives 115,200,000 data bytes, which
    // fits the 32-bit size fields.
    constexpr quint32 kRate = 8000;
    constexpr quint32 kDataBytes = kRate * 2 * 7200;
    QByteArray header("RIFF");
    // RIFF fields are little-endian, so put32 and put16 append the low byte first.
    auto put32 = [&header](quint32 v) {
        for (int i = 0; i < 4; ++i) header.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&header](quint16 v) {
        header.append(static_cast<char>(v & 0xFF));
        header.append(static_cast<char>(v >> 8));
    };
    // The RIFF size counts everything after its own field: the 36 bytes of header that follow plus
    // the data.
    put32(36 + kDataBytes);
    header.append("WAVEfmt ");
    put32(16);
    put16(1);  // integer PCM
    put16(1);  // mono
    put32(kRate);
    // Byte rate is the rate times 2 bytes per mono 16-bit frame; the next two fields give a block
    // alignment of 2 and 16 bits per sample.
    put32(kRate * 2);
    put16(2);
    put16(16);
    header.append("data");
    put32(kDataBytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(header), header.size());
    // The file is extended without writing samples; QFile::resize fills the new bytes with zeros,
    // which decode as silence in signed 16-bit PCM.
    ASSERT_TRUE(file.resize(header.size() + kDataBytes));
}

class HandOverTest : public ::testing::Test {
protected:
    // The window starts a decoding job on the silent file, so the controller and the window's
    // running flag are both set while each test runs.
    void SetUp() override {
        ASSERT_TRUE(mFolder.isValid());
        const QString path = mFolder.filePath("silence.wav");
        ASSERT_NO_FATAL_FAILURE(WriteLongSilentWav(path));
        mWindow = &MakeMainWindow();
        ProcessEventsFor(std::chrono::milliseconds(20));
        mWindow->BeginProcessingUi();
        mWindow->StartDecodingJob(mWindow->GetDecodingInfo(path.toStdWString(), false), false);
        ASSERT_TRUE(ProcessingController::Instance().IsRunning());
        ASSERT_TRUE(mWindow->mRunning.load());
    }
    // Destroys the window, then stops the job that SetUp started.
    void TearDown() override {
        DestroyMainWindow();
        ProcessingController::Instance().StopProcessing();
    }
    QTemporaryDir mFolder;
    MainWindow* mWindow = nullptr;
};

TEST_F(HandOverTest, TheJobThreadHandsOverOneProcessingLineAtATime) {
    MainWindow* window = mWindow;
    // Under scheme 1 a value of 20 always yields a line, so the hand-over is what is being tested.
    window->mLastDecodingInfo.scheme = 1;
    std::atomic<bool> returned{false};
    // OnProcessingReport does not return until the GUI thread has taken the line; here the test
    // thread sleeps without running the event loop.
    std::thread job([&] {
        MainWindow::OnProcessingReport(window, EngineEventKind::Detection, "raw", 0, 20, 5);
        returned = true;
    });
    // The GUI thread does not turn: the line waits, and so does the job thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(window->mListWidgetRight->count(), 0);
    // WaitUntil runs the event loop, which lets the line through; both the return and the single
    // list row follow.
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    EXPECT_EQ(window->mListWidgetRight->count(), 1);
    job.join();

    // A stop ends the wait without the GUI thread: the window's flag, or the controller's.
    for (bool windowStops : {true, false}) {
        SCOPED_TRACE(windowStops);
        returned = false;
        std::thread waiting([&] {
            MainWindow::OnProcessingReport(window, EngineEventKind::Detection, "raw", 0, 20, 5);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned.load());
        // Either stop path must release the waiting job thread while the GUI thread still does not
        // process events.
        if (windowStops) window->mRunning = false;
        else ProcessingController::Instance().ClearRunning();
        waiting.join();
        EXPECT_TRUE(returned.load());
        // Restored for the next iteration and so the window still counts as running afterwards.
        window->mRunning = true;
    }
}

TEST_F(HandOverTest, AnEncodersQuestionIsAnsweredOrDroppedWhenTheRunEnds) {
    MainWindow* window = mWindow;
    // Written by the job thread while the GUI thread polls it.
    std::atomic<std::int32_t> answer{-1};
    {
        // The driver expects a box titled "Encoding Warning" holding the question as UTF-8 text,
        // and clicks the given button.
        ModalDriver driver;
        driver.Expect("Encoding Warning", "Overwrite \xc3\xa9t\xc3\xa9.wav?",
                      ModalDriver::ClickButton(QMessageBox::Yes));
        std::thread job([&] { answer = MainWindow::OnEncodingQuestion(window, "Overwrite \xc3\xa9t\xc3\xa9.wav?"); });
        EXPECT_TRUE(driver.Finish());
        EXPECT_TRUE(WaitUntil([&] { return answer.load() != -1; }));
        job.join();
        EXPECT_EQ(answer.load(), 1);
    }
    {
        ModalDriver driver;
        driver.Expect("Encoding Warning", "Go on?", ModalDriver::ClickButton(QMessageBox::No));
        std::thread job([&] { answer = MainWindow::OnEncodingQuestion(window, "Go on?"); });
        EXPECT_TRUE(driver.Finish());
        job.join();
        EXPECT_EQ(answer.load(), 0);
    }
    // The run ends before the question could be shown: it never is, and the answer is No.
    answer = -1;
    // The job thread asks while the test thread sleeps, without running events, so the box cannot
    // appear before StopProcessing ends the run.
    std::thread job([&] { answer = MainWindow::OnEncodingQuestion(window, "Too late?"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ProcessingController::Instance().StopProcessing();
    job.join();
    EXPECT_EQ(answer.load(), 0);
    ProcessEventsFor(std::chrono::milliseconds(100));
    // The dropped question must leave no box behind once pending events have run.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

// --- How the lists draw their lines ---

// A paint device that keeps every text drawn on it and where it begins, in the device's
// coordinates.
class TextRecorder : public QPaintDevice {
public:
    // One drawn text and its start point, already mapped into device coordinates.
    struct Drawn {
        QString text;
        QPointF at;
    };
    // The engine keeps a pointer back to this device, and everything it records goes into drawn.
    explicit TextRecorder(QSize size) : mSize(size), mEngine(this) {}
    QPaintEngine* paintEngine() const override { return &mEngine; }
    std::vector<Drawn> drawn;

protected:
    // A fixed 96 dpi device: millimetres are pixels × 254 / 960, that is 25.4 mm per 96 pixels,
    // with a 32-bit depth and a device pixel ratio of 1.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return mSize.width();
        case PdmHeight: return mSize.height();
        case PdmWidthMM: return mSize.width() * 254 / 960;
        case PdmHeightMM: return mSize.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 96;  // the resolutions
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Claims every feature and accepts any device; begin and end do nothing.
        explicit Engine(TextRecorder* device) : QPaintEngine(AllFeatures), mDevice(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        // Only the transform is kept, because text positions arrive in the painter's current
        // coordinates and must be mapped into the device's.
        void updateState(const QPaintEngineState& state) override {
            if (state.state() & DirtyTransform) mTransform = state.transform();
        }
        // Pixmaps and paths are ignored; only text is of interest.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            // Records each text item where it begins on the device, including offsets that parent
            // widgets add while rendering.
            mDevice->drawn.push_back({item.text(), mTransform.map(at)});
        }
        Type type() const override { return User; }

    private:
        TextRecorder* mDevice;
        QTransform mTransform;
    };
    QSize mSize;
    // Mutable because paintEngine() is const yet must hand out a usable engine.
    mutable Engine mEngine;
};

namespace {

// One drawn piece of an item; row comes from rounding the piece's top to whole line steps.
struct DrawnText {
    QString text;
    int x;    // from the viewport's left
    int row;  // text row within the item, from 0
};

// The texts drawn for item, scrolled into view, in reading order. A text belongs to the
// item whose rectangle holds its base line; each must lie inside the viewport and the
// item.
std::vector<DrawnText> DrawnItem(QListWidget* list, QListWidgetItem* item) {
    // The item must lie wholly in the viewport before rendering, or pieces outside it would be
    // lost.
    list->scrollToItem(item);
    const QRect rect = list->visualItemRect(item);
    EXPECT_TRUE(list->viewport()->rect().contains(rect)) << "the item is not wholly in view";
    TextRecorder recorder(list->viewport()->size());
    list->viewport()->render(&recorder);
    const QFontMetrics metrics = list->fontMetrics();
    // One text row is the larger of the font height and the line spacing.
    const int step = std::max(metrics.height(), metrics.lineSpacing());
    std::vector<DrawnText> drawn;
    for (const TextRecorder::Drawn& d : recorder.drawn) {
        const int baseline = static_cast<int>(std::lround(d.at.y()));
        // The base line decides which item a piece belongs to: only pieces with a base line in
        // (top, bottom] of this item's rectangle are kept.
        if (baseline <= rect.top() || baseline > rect.bottom()) continue;
        const int x = static_cast<int>(std::lround(d.at.x()));
        QString visible = d.text;
        while (!visible.isEmpty() && visible.back().isSpace()) visible.chop(1);
        EXPECT_GE(x, 0) << d.text.toStdString();
        EXPECT_LE(x + metrics.horizontalAdvance(visible), list->viewport()->width())
            << d.text.toStdString();
        // Vertical checks allow one pixel above and two below the item for rounding and descent.
        EXPECT_GE(baseline - metrics.ascent(), rect.top() - 1) << d.text.toStdString();
        EXPECT_LE(baseline + metrics.descent(), rect.bottom() + 2) << d.text.toStdString();
        // Rounds to the nearest row. For example, with step 17, top 100 and ascent 13, a base line
        // at 113 gives (0 + 8) / 17 = 0 and one at 130 gives (17 + 8) / 17 = 1.
        drawn.push_back({d.text, x, (baseline - metrics.ascent() - rect.top() + step / 2) / step});
    }
    // Sorting by row, then x, puts the pieces in reading order.
    std::sort(drawn.begin(), drawn.end(), [](const DrawnText& a, const DrawnText& b) {
        return std::make_pair(a.row, a.x) < std::make_pair(b.row, b.x);
    });
    return drawn;
}

QString WithoutSpaces(QString text) {
    // Removes every whitespace character, so a line split into pieces compares equal to its text
    // however tabs and spaces were drawn.
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// One report of each kind a list shows, long ones among them. Lines of one group have
// the same parts with numbers of the usual sizes, and must keep the same columns.
struct LineKind {
    const char* name;
    EngineEventCallback callback;
    EngineEventKind kind;
    const char* text;
    double timeMs;
    double value;
    std::uint32_t code;
    // Lines with the same non-null group are compared column by column; null means no group.
    const char* group;
};

const char kLongError[] =
    "Error: /home/user/Music/recordings/2026-12-14/studio-session-take-4/"
    "left-channel-after-the-second-edit-with-the-new-microphone.wav is not a WAV file this "
    "program reads: its header names a format of its own, so nothing was decoded";

// Built once and returned by reference, so the LineKind pointers that ShowEveryKind stores stay
// valid.
const std::vector<LineKind>& DecodingKinds() {
    static const std::vector<LineKind> kinds = {
        {"TVT1 detection", &MainWindow::OnDecodingReport, EngineEventKind::Detection, "B = 9", 7500, 4.1, 5, "plain"},
        {"TVT1 detection, longer numbers", &MainWindow::OnDecodingReport, EngineEventKind::Detection, "B = 132", 1234567,
         4.1, 123, "plain"},
        {"TVT1 detection, 32-bit code", &MainWindow::OnDecodingReport, EngineEventKind::Detection, "B = 13", 78848, 4.1,
         4294967295u, nullptr},
        {"TVT2 detection", &MainWindow::OnDecodingReport, EngineEventKind::Detection, "", 12500, 65, 7, "votes"},
        {"TVT2 detection, fewer votes", &MainWindow::OnDecodingReport, EngineEventKind::Detection, "", 112500, 3, 201,
         "votes"},
        {"EE SYNC", &MainWindow::OnDecodingReport, EngineEventKind::SyncLock, "", 63000, 4.19553, 7, "event"},
        {"EE RESYNC", &MainWindow::OnDecodingReport, EngineEventKind::SyncRelock, "", 58666.7, 4.19553, 88, "event"},
        {"EE DESYNC", &MainWindow::OnDecodingReport, EngineEventKind::SyncLost, "", 1234567, 0, 7, "event"},
        {"EE update", &MainWindow::OnDecodingReport, EngineEventKind::SyncUpdate, "", 64000, 2.5, 7, "event"},
        {"EE SYNC at time 0", &MainWindow::OnDecodingReport, EngineEventKind::SyncLock, "", 0, 4.19553, 7, "untimed"},
        {"EE DESYNC at time 0", &MainWindow::OnDecodingReport, EngineEventKind::SyncLost, "", 0, 0, 12, "untimed"},
        {"EE RESYNC, 32-bit code", &MainWindow::OnDecodingReport, EngineEventKind::SyncRelock, "", 63000, 4.19553,
         4294967295u, nullptr},
        {"short error", &MainWindow::OnDecodingReport, EngineEventKind::Detection,
         "Error: /home/user/music/notes.txt is not a WAV file", 0, 0, 0, nullptr},
        {"long error", &MainWindow::OnDecodingReport, EngineEventKind::Detection, kLongError, 0, 0, 0, nullptr},
        {"TVT1 raw detection", &MainWindow::OnProcessingReport, EngineEventKind::Detection, "", 49792, 12.75, 7, "TVT1 raw"},
        {"TVT1 raw detection, longer numbers", &MainWindow::OnProcessingReport, EngineEventKind::Detection, "", 1234567,
         19.5234, 123, "TVT1 raw"},
        {"TVT2 raw detection", &MainWindow::OnProcessingReport, EngineEventKind::Detection, "", 5, 65, 123, "TVT2 raw"},
        {"TVT2 raw detection, later", &MainWindow::OnProcessingReport, EngineEventKind::Detection, "", 112500, 65, 9,
         "TVT2 raw"},
        {"raw detection, 32-bit code", &MainWindow::OnProcessingReport, EngineEventKind::Detection, "", 112500, 19.5,
         4294967295u, nullptr},
    };
    return kinds;
}

const std::vector<LineKind>& EncodingKinds() {
    static const std::vector<LineKind> kinds = {
        {"start", &MainWindow::OnEncodingReport, EngineEventKind::Detection,
         "Encoding of /home/user/music/recordings/concert.wav", 0, 0, 0, nullptr},
        {"window", &MainWindow::OnEncodingReport, EngineEventKind::Detection, "Processing window  3 out of  9", 1500, 0,
         7, "window"},
        {"window, longer numbers", &MainWindow::OnEncodingReport, EngineEventKind::Detection,
         "Processing window  4 out of  9", 12345.6, 0, 4294967295u, "window"},
        {"stop", &MainWindow::OnEncodingReport, EngineEventKind::Detection,
         "Stopped encoding of /home/user/music/recordings/concert.wav: nothing was written to "
         "/home/user/music/encoded/concert-marked-for-the-evening-broadcast.wav",
         0, 0, 0, nullptr},
        {"long error", &MainWindow::OnEncodingReport, EngineEventKind::Detection, kLongError, 0, 0, 0, nullptr},
    };
    return kinds;
}

}  // namespace

// What a user sees of a line, whatever its kind and length, at the window's default size.
class ReportLineDrawingTest : public ReportLinesWindowTest {
protected:
    struct Shown {
        QListWidget* list;
        QListWidgetItem* item;
        std::string group;  // empty: none
        std::string name;
    };

    // Maps a callback to its list; any callback other than the two decoding ones maps to the
    // encoding list.
    QListWidget* ListOf(EngineEventCallback callback) const {
        if (callback == &MainWindow::OnDecodingReport) return mWindow->mListWidgetLeft;
        if (callback == &MainWindow::OnProcessingReport) return mWindow->mListWidgetRight;
        return mWindow->mListWidgetEncoding;
    }

    // Reports every kind from a job thread, without time stamps and with them, as the
    // user picks them from the menu; returns the lines as the lists show them.
    std::vector<Shown> ShowEveryKind() {
        // Column and wrap expectations hold at the window's default size, so it is checked first.
        EXPECT_EQ(mWindow->size(), QSize(675, 650));
        std::vector<std::pair<const LineKind*, bool>> reported;
        for (bool stamped : {false, true}) {
            ShowTimeStamps(stamped);
            std::vector<const LineKind*> kinds;
            for (const LineKind& k : DecodingKinds()) kinds.push_back(&k);
            // Encoding kinds are posted only in the unstamped pass, so each appears once.
            if (!stamped)  // encoding lines are never stamped
                for (const LineKind& k : EncodingKinds()) kinds.push_back(&k);
            MainWindow* w = mWindow;
            OnJobThread([&] {
                for (const LineKind* k : kinds)
                    k->callback(w, k->kind, k->text, k->timeMs, k->value, k->code);
            });
            for (const LineKind* k : kinds) reported.emplace_back(k, stamped);
        }
        ShowTimeStamps(false);
        // All lines from both passes must have arrived across the three lists before rows are
        // read.
        EXPECT_TRUE(WaitUntil([this, &reported] {
            int lines = 0;
            for (QListWidget* list : Lists()) lines += list->count();
            return lines == static_cast<int>(reported.size());
        }));
        ProcessEventsFor(std::chrono::milliseconds(100));  // the lists lay out their rows

        // The Detected and Processing lists show the newest line on top.
        std::map<QListWidget*, int> next;
        // Lists with the newest line on top hold the first reported line at the bottom, so their
        // rows are taken from the last upward; the encoding list is read from row 0 down.
        for (QListWidget* list : Lists())
            next[list] = list == mWindow->mListWidgetEncoding ? 0 : list->count() - 1;
        std::vector<Shown> shown;
        for (const auto& [k, stamped] : reported) {
            QListWidget* list = ListOf(k->callback);
            const int row = list == mWindow->mListWidgetEncoding ? next[list]++ : next[list]--;
            const std::string mode = stamped ? ", stamped" : "";
            // The mode suffix keeps stamped and unstamped lines in separate groups, and a null
            // group becomes the empty string meaning none.
            shown.push_back({list, list->item(row), k->group ? k->group + mode : "",
                             k->name + mode});
        }
        return shown;
    }

    std::vector<QListWidget*> Lists() const {
        return {mWindow->mListWidgetLeft, mWindow->mListWidgetRight, mWindow->mListWidgetEncoding};
    }
};

TEST_F(ReportLineDrawingTest, EveryLineIsDrawnWholeInsideItsListWithoutScrolling) {
    for (const Shown& s : ShowEveryKind()) {
        SCOPED_TRACE(s.name);
        ASSERT_NE(s.item, nullptr);
        const QString line = s.item->text();
        const std::vector<DrawnText> drawn = DrawnItem(s.list, s.item);
        // Every character of the line, the code and the whole of a message among them.
        QString all;
        for (const DrawnText& d : drawn) all += d.text;
        // Whitespace aside, the drawn pieces together must hold every character of the line.
        EXPECT_EQ(WithoutSpaces(all).toStdString(), WithoutSpaces(line).toStdString());
        // Each tab-separated "WM = ..." part must be drawn as one piece, so a code is never split
        // across rows.
        const QStringList codes = line.split('\t').filter(QRegularExpression("^WM = "));
        for (const QString& code : codes) {
            EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(),
                                    [&](const DrawnText& d) { return d.text == code; }))
                << "the code is not drawn in one piece: " << code.toStdString();
        }

    }
    // A maximum of 0 means no horizontal scrolling is possible in any list.
    for (QListWidget* list : Lists())
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << list->objectName().toStdString();
}

TEST_F(ReportLineDrawingTest, ColumnsDependOnlyOnTheLineItself) {
    const std::vector<Shown> shown = ShowEveryKind();
    std::vector<std::vector<DrawnText>> together;
    std::vector<QString> lines;
    // Every item is rendered first, because clearing a list below deletes its items.
    for (const Shown& s : shown) {
        together.push_back(DrawnItem(s.list, s.item));
        lines.push_back(s.item->text());
    }
    // Lines of one kind keep their columns: their parts begin at the same places.
    std::map<std::string, std::size_t> firstOfGroup;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].group.empty()) continue;
        // The first line of each group is the reference; each later line must have as many pieces,
        // each at the same x and row.
        const auto [first, added] = firstOfGroup.emplace(shown[i].group, i);
        if (added) continue;
        SCOPED_TRACE(shown[i].name + " beside " + shown[first->second].name);
        const auto& a = together[first->second];
        const auto& b = together[i];
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t p = 0; p < a.size(); ++p) {
            EXPECT_EQ(a[p].x, b[p].x) << b[p].text.toStdString();
            EXPECT_EQ(a[p].row, b[p].row) << b[p].text.toStdString();
        }
    }
    // Each line alone in its list stands as it stood among all the others, wide and long
    // ones before it included.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].name);
        QListWidget* list = shown[i].list;
        // The line is added as a plain item of the same text, so its layout is shown to depend on
        // the text alone and not on the lines around it.
        list->clear();
        list->addItem(lines[i]);
        ProcessEventsFor(std::chrono::milliseconds(20));
        const std::vector<DrawnText> alone = DrawnItem(list, list->item(0));
        ASSERT_EQ(alone.size(), together[i].size());
        for (std::size_t p = 0; p < alone.size(); ++p) {
            EXPECT_EQ(alone[p].text, together[i][p].text);
            EXPECT_EQ(alone[p].x, together[i][p].x) << alone[p].text.toStdString();
            EXPECT_EQ(alone[p].row, together[i][p].row) << alone[p].text.toStdString();
        }
    }
}

TEST_F(ReportLineDrawingTest, LinesTakeNewRowsWhenTheWindowChangesWidth) {
    MainWindow* w = mWindow;
    // The long error spans several rows at the default width, so the row count can change with the
    // width.
    OnJobThread([w] { MainWindow::OnDecodingReport(w, EngineEventKind::Detection, kLongError, 0, 0, 0); });
    QListWidget* list = w->mListWidgetLeft;
    ASSERT_TRUE(WaitUntil([list] { return list->count() == 1; }));
    ProcessEventsFor(std::chrono::milliseconds(50));
    QListWidgetItem* item = list->item(0);
    // Counts the distinct text rows the item uses.
    auto rows = [&] {
        std::set<int> used;
        for (const DrawnText& d : DrawnItem(list, item)) used.insert(d.row);
        return used.size();
    };
    const std::size_t atDefaultSize = rows();
    const int heightAtDefaultSize = list->visualItemRect(item).height();

    // A little wider, as a user drags the window's edge, and back.
    w->resize(790, 650);
    // At 790 px the item must become shorter and use fewer rows; back at 675 px both return to
    // their default values.
    EXPECT_TRUE(WaitUntil([&] { return list->visualItemRect(item).height() < heightAtDefaultSize; }));
    EXPECT_LT(rows(), atDefaultSize);
    w->resize(675, 650);
    EXPECT_TRUE(WaitUntil([&] { return list->visualItemRect(item).height() == heightAtDefaultSize; }));
    EXPECT_EQ(rows(), atDefaultSize);

    // A detection's time goes to the next row with its code wherever the two fit there
    // together, so that no width leaves a time at the end of one row and its code below
    // it. A time-stamped line has such widths: its rows after the first begin under the
    // value.
    list->clear();
    ShowTimeStamps(true);
    OnJobThread([w] {
        MainWindow::OnDecodingReport(w, EngineEventKind::Detection, "B = 132", 1234567, 4.1, 123);
    });
    ASSERT_TRUE(WaitUntil([list] { return list->count() == 1; }));
    item = list->item(0);
    // The time and code pieces of the stamped detection; a piece that is not found keeps row 0 and
    // x 0.
    struct Pieces {
        DrawnText time, code;
    };
    auto pieces = [&] {
        Pieces found{};
        for (const DrawnText& d : DrawnItem(list, item)) {
            if (d.text.startsWith(QLatin1String("T = "))) found.time = d;
            if (d.text.startsWith(QLatin1String("WM = "))) found.code = d;
        }
        return found;
    };
    auto resize = [&](int width) {
        w->resize(width, 650);
        // The resize may land only after events run, so the width is waited for before the list
        // lays out its rows.
        EXPECT_TRUE(WaitUntil([&] { return w->width() == width; }));
        ProcessEventsFor(std::chrono::milliseconds(20));  // the list lays out its rows
    };
    // Where the line takes one row: the room a time takes before its code.
    resize(1600);
    const Pieces wide = pieces();
    ASSERT_EQ(wide.time.row, wide.code.row);
    const int timeSlot = wide.code.x - wide.time.x;
    const QFontMetrics metrics = list->fontMetrics();
    const int codeWidth = metrics.horizontalAdvance(wide.code.text);
    // The list's margins and the room kept for a scroll bar are well under this.
    constexpr int kSlack = 40;
    int apart = 0, together = 0;
    // From 675 to 1600 px in steps of 5, that is 186 widths, each checked after a new layout.
    for (int width = 675; width <= 1600; width += 5) {
        SCOPED_TRACE(::testing::Message() << "window width " << width);
        resize(width);
        const Pieces p = pieces();
        if (p.time.row == p.code.row) {
            // Counts the widths where the time and code share a row after the first, that is,
            // where both moved down together.
            together += p.time.row > 0;
            continue;
        }
        ++apart;
        // A time left apart from its code is allowed only where the time and the code would not
        // fit together on the code's row: its start plus the time slot, the code width and the
        // slack must exceed the viewport.
        EXPECT_GT(p.code.x + timeSlot + codeWidth + kSlack, list->viewport()->width())
            << p.time.text.toStdString() << " ends row " << p.time.row << ", its code begins the next";
    }
    // The widths passed through the one where the time follows its code to the next row.
    EXPECT_GT(together, 0) << apart << " widths with the time apart";
    // Restores the default size and the unstamped mode for what follows.
    resize(675);
    ShowTimeStamps(false);
}
