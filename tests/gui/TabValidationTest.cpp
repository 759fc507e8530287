// One tab's checks and job entry without a window: field contents give either the exact
// box of the first problem or the schedule kind and code list; the lists then give the
// codes and times the encoders mark.

#include "gui/encoder/TabValidation.h"

#include "CurrentDirTest.h"
#include "engine/CodeSchedule.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvane {

// Declared in the namespace of FieldProblem so that gtest finds it by argument-dependent lookup
// and can print both sides of a failed EXPECT_EQ on FieldProblem values.
void PrintTo(const FieldProblem& p, std::ostream* os);

namespace {

using Strings = std::vector<std::string>;

// Builds the fields of the insertion-points page. Codes and timings stay raw text, so the checker
// sees spaces, case and leading zeros exactly as a user typed them.
TabFields Points(const QString& codes, const QString& timings) {
    TabFields t;
    t.mode = InsertionMode::InsertionPoints;
    t.codes = codes;
    t.timings = timings;
    return t;
}

// Builds the fields of the Single page with a typed code. The drop-down flag stays at its default,
// so the typed text is what gets checked.
TabFields Single(const QString& code) {
    TabFields t;
    t.mode = InsertionMode::Single;
    t.single = code;
    return t;
}

// Builds the Single page in its drop-down form. When empty is true, the drop-down has no items and
// value is ignored. Otherwise value is the selected item's code, and the payload limit is still
// checked on it (300 fails at 8 bits).
TabFields SingleFromList(bool empty, std::uint32_t value) {
    TabFields t;
    t.mode = InsertionMode::Single;
    t.singleFromList = true;
    t.singleListEmpty = empty;
    t.singleListValue = value;
    return t;
}

// The End Code placeholder is the payload's highest code, as the tab shows it.
TabFields Sequence(const QString& start, const QString& end, const QString& interval,
                   bool repeat = true, const QString& endPlaceholder = "255") {
    // Interval placeholder and repeat are set here as well, so each row states only what it
    // varies.
    TabFields t;
    t.mode = InsertionMode::Sequence;
    t.startCode = start;
    t.endCode = end;
    // Only an end code that is exactly empty falls back to this placeholder: "" gives 255, but "
    // " is reported as an empty End code.
    t.endCodePlaceholder = endPlaceholder;
    t.interval = interval;
    // With interval "" or "00" the rows expect schedule kind 2 with no interval in the list; any
    // other accepted interval gives kind 3.
    t.intervalPlaceholder = "0";
    t.repeat = repeat;
    return t;
}

TabFields Events(const QString& start, const QString& end, const QString& id,
                 const QString& startPlaceholder = "", const QString& endPlaceholder = "") {
    // The range placeholders default to empty, so a row that leaves a range field empty fails
    // unless it passes a placeholder.
    TabFields t;
    t.mode = InsertionMode::EventEngine;
    t.rangeStart = start;
    t.rangeEnd = end;
    t.eventCode = id;
    t.rangeStartPlaceholder = startPlaceholder;
    t.rangeEndPlaceholder = endPlaceholder;
    return t;
}

// The defaults are an 8-bit payload, decimal codes and a 4500 ms minimum gap. An 8-bit payload
// allows codes from 0 to 255, as the error texts show.
CodeRules Rules(int payload = 8, int base = 10, int minInterval = 4500) {
    CodeRules r;
    r.payload = payload;
    r.base = base;
    r.minInterval = minInterval;
    return r;
}

// Names and codes pair up by index: "jingle" is index 2 and maps to codeIdRange[2] = 12. "outro"
// is index 3 and has no code, so it is reported as not available. Index 0 is the empty name, but a
// blank Single field still counts as empty.
CodeRules Mapped() {
    CodeRules r = Rules();
    r.useCodeMapping = true;
    r.codeMapping = {"", "intro", "jingle", "outro"};
    r.codeIdRange = {7, 11, 12};
    return r;
}

// Joins n copies with single spaces. For example, Repeated("1", 3) gives "1 1 1", so there are no
// doubled separators that would make an empty part.
QString Repeated(const QString& part, int n) {
    QStringList parts;
    for (int i = 0; i < n; ++i) parts << part;
    return parts.join(' ');
}

// Produces the times i*step for i from 1 to n. For example, Timeline(3, 4500) gives "4500 9000
// 13500". Each gap, including the first one measured from 0, is then exactly the minimum.
QString Timeline(int n, int step) {
    QStringList parts;
    for (int i = 1; i <= n; ++i) parts << QString::number(i * step);
    return parts.join(' ');
}

// A row expects a problem when title is set. Otherwise it expects a pass with kind and list. A
// passing row with an empty list stands for the 4096-point row, which is checked by size instead.
struct TabCase {
    const char* label;
    TabFields tab;
    CodeRules rules;
    QString title;  // empty: the tab passes with kind and list
    QString text;
    int kind;
    Strings list;
};

// The same title is used for interval problems and for an event code inside its range.
const QString kSequence = "A problem with the Sequence";

// Rows are grouped by page. Each row exercises one rule: the problem when the fields fail, or the
// exact job entry when they pass.
TEST(TabValidation, FieldsGiveTheFirstProblemOrTheJobEntry) {
    const TabCase cases[] = {
        // Insertion points.
        {"points", Points("1 2", "5000 10000"), Rules(), "", "", 0, {"5000", "1", "10000", "2"}},
        {"points keep hex codes as typed", Points("00fF 1A", " 4500 9000 "), Rules(8, 16), "", "", 0,
         {"4500", "00fF", "9000", "1A"}},
        {"first point measured from 0", Points("1 2", "4000 9000"), Rules(),
         "A problem with the Insertion Points",
         "The duration between 4000ms and 0ms must be more than 4500ms.", 0, {}},
        {"empty codes", Points(" ", "5000"), Rules(), "A problem with the Watermark Codes",
         "The \"Watermark Codes\" field cannot be empty.", 0, {}},
        {"empty timings", Points("1", ""), Rules(), "A problem with the Timings",
         "The \"Timings\" field cannot be empty.", 0, {}},
        {"two spaces make an empty part", Points("1  2", "5000  10000"), Rules(),
         "A problem with the Watermark codes",
         "The Watermark codes length cannot be more than 8 bits.\n"
         "[Invalid value = , allowable values = from 0 to 255]", 0, {}},
        {"counts differ", Points("1 2 3", "5000 10000"), Rules(), "Incorrect input parameters",
         "Watermark and timings sizes are different: 3 and 2", 0, {}},
        {"a code above the payload", Points("1 256", "5000 10000"), Rules(),
         "A problem with the Watermark codes",
         "The Watermark codes length cannot be more than 8 bits.\n"
         "[Invalid value = 256, allowable values = from 0 to 255]", 0, {}},
        {"a time too large for its type reads as 0", Points("1 2", "5000 99999999999"), Rules(),
         "A problem with the Insertion Points",
         "The duration between 0ms and 5000ms must be more than 4500ms.", 0, {}},
        {"4096 points fit one job item", Points(Repeated("1", 4096), Timeline(4096, 4500)), Rules(),
         "", "", 0, {}},
        {"4097 points do not", Points(Repeated("1", 4097), Timeline(4097, 4500)), Rules(),
         "A problem with the Insertion Points",
         "There can be at most 4096 insertion points, but 4097 were given.", 0, {}},
        // Single.
        {"single", Single(" 200 "), Rules(), "", "", 1, {"200"}},
        {"single hex at 32 bits", Single("80000000"), Rules(32, 16), "", "", 1, {"80000000"}},
        {"single hex loses leading zeros and case", Single("00FF"), Rules(8, 16), "", "", 1, {"ff"}},
        {"single decimal one above 32 bits", Single("4294967296"), Rules(32, 10),
         "A problem with the Code ID",
         "The Code ID length cannot be more than 32 bits.\n"
         "[Invalid value = 4294967296, allowable values = from 0 to 4294967295]", 1, {}},
        {"single empty", Single(""), Rules(), "A problem with the Code ID",
         "The \"Code ID\" field cannot be empty.", 1, {}},
        {"single through the mapping", Single("jingle"), Mapped(), "", "", 1, {"12"}},
        {"empty single is not the mapping's empty name", Single(" "), Mapped(),
         "A problem with the Code ID", "The \"Code ID\" field cannot be empty.", 1, {}},
        {"a name the mapping lacks", Single("nope"), Mapped(), "A problem with the Code ID",
         "The mapped value 'nope' is not available", 1, {}},
        {"a name without a code", Single("outro"), Mapped(), "A problem with the Code ID",
         "The mapped value 'outro' is not available", 1, {}},
        {"drop-down item", SingleFromList(false, 0xabcdu), Rules(16, 16), "", "", 1, {"abcd"}},
        {"drop-down item above the payload", SingleFromList(false, 300), Rules(), "A problem with the Code ID",
         "The Code ID length cannot be more than 8 bits.\n"
         "[Invalid value = 300, allowable values = from 0 to 255]", 1, {}},
        {"empty drop-down", SingleFromList(true, 0), Rules(), "A problem with the Code ID",
         "The \"Code ID\" field cannot be empty.", 1, {}},
        // Sequence.
        {"sequence without interval", Sequence("1", "3", ""), Rules(), "", "", 2, {"1", "3", "1"}},
        {"sequence not repeated", Sequence("1", "3", "", false), Rules(), "", "", 2, {"1", "3", "0"}},
        {"end code from its placeholder", Sequence(" 5 ", "", "0"), Rules(), "", "", 2,
         {"5", "255", "1"}},
        {"interval 00 is no interval", Sequence("1", "3", "00"), Rules(), "", "", 2, {"1", "3", "1"}},
        {"interval at the minimum", Sequence("1", "3", "4500"), Rules(), "", "", 3,
         {"1", "3", "4500", "1"}},
        {"interval below the minimum", Sequence("1", "3", "4000"), Rules(), kSequence,
         "The interval between watermarks must be more than 4500ms.", 3, {}},
        {"interval below the 24-bit minimum", Sequence("1", "3", "7498"), Rules(24, 10, 7499),
         kSequence, "The interval between watermarks must be more than 7499ms.", 3, {}},
        {"interval too large for its type", Sequence("1", "3", "2147483648"), Rules(), kSequence,
         "The interval between watermarks cannot be more than 2147483647ms.", 3, {}},
        {"largest interval", Sequence("1", "3", "2147483647"), Rules(), "", "", 3,
         {"1", "3", "2147483647", "1"}},
        {"interval with a sign", Sequence("1", "3", "-5000"), Rules(), "A problem with the Interval",
         "The Interval must contain only dec digits [0-9]. But the symbol '-' was found.", 3, {}},
        {"start code has no placeholder", Sequence("", "3", ""), Rules(), "A problem with the Start code",
         "The \"Start code\" field cannot be empty.", 2, {}},
        {"blank end code is empty, not its placeholder", Sequence("1", "  ", ""), Rules(),
         "A problem with the End code", "The \"End code\" field cannot be empty.", 2, {}},
        {"start above end is accepted", Sequence("9", "3", ""), Rules(), "", "", 2, {"9", "3", "1"}},
        {"whole 32-bit range", Sequence("0", "", "", false, "ffffffff"), Rules(32, 16), "", "", 2,
         {"0", "ffffffff", "0"}},
        // Event engine.
        {"event code below the range", Events("100", "200", "99"), Rules(), "", "", 4,
         {"100", "200", "99"}},
        {"event code above the range", Events("100", "200", "201"), Rules(), "", "", 4,
         {"100", "200", "201"}},
        {"event code inside the range", Events("100", "200", "150"), Rules(), kSequence,
         "Code ID must be outside the time range [100-200]", 4, {}},
        {"event code on the lower bound", Events("100", "200", "100"), Rules(), kSequence,
         "Code ID must be outside the time range [100-200]", 4, {}},
        {"event code on the upper bound", Events("100", "200", "200"), Rules(), kSequence,
         "Code ID must be outside the time range [100-200]", 4, {}},
        {"hex range shown in decimal", Events("A0", "FF", "B0"), Rules(8, 16), kSequence,
         "Code ID must be outside the time range [160-255]", 4, {}},
        {"range from the placeholders", Events("", "", "7", "100", "102"), Rules(), "", "", 4,
         {"100", "102", "7"}},
        {"no range and no placeholder", Events("", "", "7"), Rules(), "A problem with the Timing start code",
         "The \"Timing start code\" field cannot be empty.", 4, {}},
        {"event code missing", Events("1", "2", ""), Rules(), "A problem with the Code ID",
         "The \"Code ID\" field cannot be empty.", 4, {}},
        {"start above end lets every code pass", Events("200", "100", "150"), Rules(), "", "", 4,
         {"200", "100", "150"}},
    };
    // Rows run in one loop. SCOPED_TRACE adds the row label to every failure inside the iteration.
    for (const TabCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Fields are checked before a job is built, and the job is built only for rows that pass.
        const FieldCheck problem = CheckTabCodes(c.tab, c.rules);
        if (!c.title.isEmpty()) {
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(*problem, (FieldProblem{c.title, c.text}));
            continue;
        }
        // gtest evaluates the streamed text only when the assertion fails, that is, when a problem
        // exists, so the dereference never sees an empty optional.
        ASSERT_FALSE(problem.has_value()) << problem->text.toStdString();
        const TabJob job = BuildTabJob(c.tab, c.rules);
        // Expected kinds: 0 for points, 1 for single, 2 for a sequence without an interval, 3 for
        // one with an interval, and 4 for the event engine.
        EXPECT_EQ(job.scheduleKind, c.kind);
        if (!c.list.empty()) {
            // Points lists interleave time then code ("5000","1","10000","2"). A sequence gives
            // start, end, [interval,] and a repeat flag of 1 or 0. The event engine gives range
            // start, range end and then the code.
            EXPECT_EQ(job.codeList, c.list);
        } else {
            // 4096 points of time plus code give 8192 strings. The first time is 4500 from
            // Timeline, and the last code is "1".
            ASSERT_EQ(job.codeList.size(), 2u * 4096);  // the 4096-point row
            EXPECT_EQ(job.codeList[0], "4500");
            EXPECT_EQ(job.codeList.back(), "1");
        }
    }
}

// The schedule the encoders build from a validated list.
struct Schedule {
    std::vector<std::uint32_t> codes;
    std::vector<std::int32_t> times;  // kinds with times: one per entry and the end time
};

// Turns a job's string list into decoded codes and times by calling BuildCodeSchedule the way the
// encoders do. max limits how many entries the schedule may hold.
Schedule Build(const TabJob& job, const CodeRules& rules, std::uint32_t max) {
    std::vector<const char*> strings;
    // The pointers borrow from job.codeList. The caller's job outlives this call, so they stay
    // valid throughout.
    for (const std::string& s : job.codeList) strings.push_back(s.c_str());
    auto table = std::make_unique<CodeSchedule>();
    // Derived from the payload: 8 bits gives w = 0, and 32 bits gives w = 24. The same w is passed
    // to both BuildCodeSchedule and CombineCode.
    const int w = rules.payload - 8;
    // The rows expect max 0 to give the whole list once. A nonzero max fills the schedule to that
    // size: single "165" with max 3 gives 165 three times, and a repeated 5..7 with max 8 gives
    // 5,6,7,5,6,7,5,6.
    const int count = BuildCodeSchedule(strings.data(), static_cast<std::int32_t>(strings.size()),
                                        max, table.get(), job.scheduleKind, rules.base, w);
    Schedule s;
    for (int i = 0; i < count; ++i) {
        // Each entry is stored as high and low parts and is joined back with the same w for
        // comparison.
        s.codes.push_back(CombineCode(static_cast<std::uint32_t>(table->high[i]), table->low[i], w));
        // Only points (kind 0) and sequences with an interval (kind 3) carry times. Other kinds
        // leave times empty.
        if (job.scheduleKind == 0 || job.scheduleKind == 3) s.times.push_back(table->timeMs[i]);
    }
    // The table holds one more time after the last entry. The rows expect it to be the last time
    // plus 4500 for points (20000 gives 24500) and plus the interval for a timed sequence (30000
    // gives 40000). The count check keeps an empty schedule free of times.
    if (count > 0 && (job.scheduleKind == 0 || job.scheduleKind == 3))
        s.times.push_back(table->timeMs[count]);
    return s;
}

// The event engine alternates the event code with each code of the range, so 100..102 with code 7
// gives 7,100,7,101,7,102. A max of 4 cuts that to four entries.
TEST(TabValidation, ValidatedListsGiveTheCodesAndTimesTheEncodersMark) {
    const struct {
        const char* label;
        TabFields tab;
        CodeRules rules;
        std::uint32_t max;
        std::vector<std::uint32_t> codes;
        std::vector<std::int32_t> times;
    } cases[] = {
        {"points", Points("5 9", "10000 20000"), Rules(), 0, {5, 9}, {10000, 20000, 24500}},
        {"points in hex", Points("A5 0f", "4500 9000"), Rules(8, 16), 0, {0xa5, 0x0f},
         {4500, 9000, 13500}},
        {"single", Single("165"), Rules(), 3, {165, 165, 165}, {}},
        {"single hex at 32 bits", Single("f0000001"), Rules(32, 16), 2, {0xf0000001u, 0xf0000001u}, {}},
        {"sequence", Sequence("5", "7", "", false), Rules(), 0, {5, 6, 7}, {}},
        {"sequence repeated", Sequence("5", "7", ""), Rules(), 8, {5, 6, 7, 5, 6, 7, 5, 6}, {}},
        {"sequence in hex", Sequence("fe", "", "", false, "ff"), Rules(8, 16), 0, {0xfe, 0xff}, {}},
        {"sequence with interval", Sequence("1", "3", "10000", false), Rules(), 0, {1, 2, 3},
         {10000, 20000, 30000, 40000}},
        {"sequence 00 runs back to back", Sequence("1", "2", "00", false), Rules(), 0, {1, 2}, {}},
        {"event engine", Events("100", "102", "7"), Rules(), 0, {7, 100, 7, 101, 7, 102}, {}},
        {"event engine in hex, cut at max", Events("", "", "1f", "a", "c"), Rules(8, 16), 4,
         {0x1f, 0xa, 0x1f, 0xb}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only lists that passed the checks are built, as in the window.
        ASSERT_FALSE(CheckTabCodes(c.tab, c.rules).has_value());
        const Schedule s = Build(BuildTabJob(c.tab, c.rules), c.rules, c.max);
        EXPECT_EQ(s.codes, c.codes);
        EXPECT_EQ(s.times, c.times);
    }
}

// Paths in a fresh folder, which is also the current directory for relative spellings.
class TabPaths : public test::CurrentDirTest {
protected:
    // Each test gets its own folder, which is also the current directory. SetUp writes the inputs
    // that the rows name: good WAVs, a Latin-1 name, a regular file, a text file with a .wav name
    // and a truncated WAV.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CurrentDirTest::SetUp());
        WriteWav("in.wav", 1);
        mInput = Read("in.wav");
        // The escapes are UTF-8 bytes, so this name exercises non-ASCII paths in the usual
        // encoding.
        WriteWav("chanson-\xc3\xa9t\xc3\xa9.wav", 2);
        // A name in Latin-1, as a system with that encoding keeps it.
        test::WriteWav16(Folder().toStdString() + "/latin-\xe9.wav", 8000, 1, {3, 3, 3, 3});
        // A regular file, used where a row needs a folder, so that paths such as plain/new.wav
        // have a non-folder parent.
        Write("plain", "a file, not a folder");
        // A text file named like a WAV file, and a WAV file cut off inside its header.
        Write("notes.wav", "these are notes, not audio");
        Write("cut.wav", mInput.left(30));
    }
    // Compared again at the end of the tests to show that no check modified the input.
    QByteArray mInput;  // the bytes of in.wav
    // Hidden and system entries are included so that a leftover probe, even a dot-named one, would
    // change the listing.
    QStringList Entries() const {
        return QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot);
    }
};

// Reported both for a path that does not exist and for an empty input field.
const FieldProblem kMissingInput{
    "A problem with the input WAV file",
    "There is a problem with the input WAV file. The given path doesn't exist."};
// Reported for anything that exists but is not a readable WAV: a folder, a device, a text file and
// a truncated header.
const FieldProblem kNotWav{
    "A problem with the input WAV file",
    "There is a problem with the input WAV file. The file is not a WAV file that can be read."};
const FieldProblem kEmptyOutput{
    "A problem with the output WAV file",
    "There is a problem with the output WAV file. The given path cannot be empty."};
const FieldProblem kUnwritable{
    "A problem with the output WAV file",
    "There is a problem with the output WAV file. The output file cannot be created: Please "
    "select an another place."};
const FieldProblem kSameAsInput{"A problem with the input/output WAV files",
                                "The input path cannot equals the output path."};

// The relative "in.wav" is accepted because the current directory is the test folder.
TEST_F(TabPaths, InputMustBeAWavFileTheJobCanRead) {
    const struct {
        QString path;
        const FieldProblem* problem;  // null: the input is taken
        bool latin1 = false;          // file names are in Latin-1
    } rows[] = {{Path("in.wav"), nullptr},
                {"in.wav", nullptr},
                {Path("chanson-\xc3\xa9t\xc3\xa9.wav"), nullptr},
                {Path(QString::fromLatin1("latin-\xe9.wav")), nullptr, true},
                {Path("missing.wav"), &kMissingInput},
                {"", &kMissingInput},
                {Path("sub"), &kNotWav},
                {"/dev/null", &kNotWav},
                {Path("plain"), &kNotWav},
                {Path("notes.wav"), &kNotWav},
                {Path("cut.wav"), &kNotWav}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        // In Qt 5, file names are encoded with the locale codec. Switching to Latin-1 lets the
        // byte \xe9 in the stored name match the QString.
        QTextCodec* const was = QTextCodec::codecForLocale();
        if (row.latin1) QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const FieldCheck p = CheckInputFile(row.path);
        // The previous codec is restored right after the check, so later rows and tests see the
        // usual encoding.
        QTextCodec::setCodecForLocale(was);
        if (!row.problem) {
            EXPECT_FALSE(p.has_value());
        } else {
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(*p, *row.problem);
        }
    }
}

TEST_F(TabPaths, OutputMustBeCreatableAndNothingExistingIsTouched) {
    // Files named like the probe, one a link to a victim, must survive the probe.
    const QString probe = "09814144-201d-4aae-8277-97d7abb8def4";
    Write("victim", "victim");
    Write(probe, "kept");
    Write("out.wav", "existing output");
    // A link named out.wav followed by the probe name points to victim. If a check wrote through
    // that name, the change would show up when victim is read back after the rows.
    ASSERT_EQ(::symlink(Path("victim").toUtf8().constData(),
                        Path("out.wav" + probe).toUtf8().constData()), 0);
    // A snapshot of the folder before any check, so the listing afterwards can prove nothing was
    // created or removed.
    const QStringList before = Entries();

    const struct {
        QString path;
        std::optional<FieldProblem> problem;
    } rows[] = {
        {Path("new.wav"), std::nullopt},
        {Path("out.wav"), std::nullopt},
        {"sub/new.wav", std::nullopt},
        {Path("sub/../new.wav"), std::nullopt},
        {Path(QString(200, 'n') + ".wav"), std::nullopt},  // a long name but a legal one
        {Path(QString(300, 'n') + ".wav"), kUnwritable},   // longer than a folder takes
        {Path("chanson-\xc3\xa9t\xc3\xa9-new.wav"), std::nullopt},
        {"", kEmptyOutput},
        {"out.wav", kUnwritable},  // a bare name names no folder
        {Path("missing/new.wav"), kUnwritable},
        {Path("plain/new.wav"), kUnwritable},
        {Path("sub"), kUnwritable},
        {Path("sub/"), kUnwritable},
        {"/dev/null", kUnwritable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        // Both sides are optionals, so a pass compares std::nullopt to std::nullopt.
        EXPECT_EQ(CheckOutputFile(row.path), row.problem);
    }
    EXPECT_EQ(Entries(), before);  // no probe left behind, nothing created
    // The relative row sub/new.wav, and the row through sub/.., must not leave a file in sub
    // either.
    EXPECT_EQ(QDir(Path("sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(Read(probe), "kept");
    EXPECT_EQ(Read("victim"), "victim");
    EXPECT_EQ(Read("out.wav"), "existing output");
    EXPECT_EQ(Read("in.wav"), mInput);

    // A file this user may not write is said to be write-protected, before the window asks
    // whether to replace it. Root may write any file: it checks as an ordinary user.
    Write("protected.wav", "earlier work");
    // Read permission only, for owner, group and others, so nobody but root may write the file.
    ASSERT_TRUE(QFile::setPermissions(Path("protected.wav"), QFileDevice::ReadOwner |
                                                                 QFileDevice::ReadGroup |
                                                                 QFileDevice::ReadOther));
    // Gives other users search and read access to the folder, so the check made as another user
    // reaches the file and the problem found is the file's own permissions.
    ASSERT_EQ(::chmod(Folder().toStdString().c_str(), 0755), 0);
    const bool root = ::geteuid() == 0;
    // setfsuid changes only the user id used for filesystem permission checks. The effective id
    // stays root, so it can be set back to 0 right after the single check.
    if (root) ::setfsuid(65534);
    const FieldCheck problem = CheckOutputFile(Path("protected.wav"));
    if (root) ::setfsuid(0);
    // The message embeds the path exactly as given.
    EXPECT_EQ(problem, (FieldProblem{"A problem with the output WAV file",
                                     "There is a problem with the output WAV file. " +
                                         Path("protected.wav") + " is write-protected."}));
    EXPECT_EQ(Read("protected.wav"), "earlier work");
}

// PathIdentity must map every spelling of one file to the same value: relative, through .., with a
// doubled separator, through a symbolic link or a hard link. It must do this even for files that
// do not exist yet, such as new.wav.
TEST_F(TabPaths, AnOutputIsNoInputAndNoOtherOutputByAnySpelling) {
    ASSERT_EQ(::symlink(Path("in.wav").toUtf8().constData(), Path("link.wav").toUtf8().constData()), 0);
    ASSERT_EQ(::link(Path("in.wav").toUtf8().constData(), Path("hard.wav").toUtf8().constData()), 0);
    // other.wav does not exist. in.wav is the input that each bad spelling reaches.
    const std::vector<QString> inputs{Path("other.wav"), Path("in.wav")};
    const struct {
        const char* label;
        QString output;
        std::vector<QString> taken;
        std::optional<FieldProblem> problem;
    } rows[] = {
        {"a new file", Path("out.wav"), {}, std::nullopt},
        {"the input as typed", Path("in.wav"), {}, kSameAsInput},
        {"relative", "./in.wav", {}, kSameAsInput},
        {"through ..", Path("sub/../in.wav"), {}, kSameAsInput},
        {"a doubled separator", Folder() + "//in.wav", {}, kSameAsInput},
        {"a symbolic link", Path("link.wav"), {}, kSameAsInput},
        {"a hard link", Path("hard.wav"), {}, kSameAsInput},
        {"another tab's new output", "new.wav", {Path("new.wav")}, kSameAsInput},
        {"another tab's new output through ..", Path("sub/../new.wav"), {"./new.wav"}, kSameAsInput},
        {"empty fields of later tabs name nothing", Path("out.wav"), {""}, std::nullopt},
    };
    // Converts each path to its identity in order. An empty path is passed through too, so the
    // collision check must let an empty identity match nothing.
    const auto identities = [](const std::vector<QString>& paths) {
        std::vector<std::string> ids;
        for (const QString& p : paths) ids.push_back(PathIdentity(p));
        return ids;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // An empty input field is appended in every row to stand for an unfilled tab, which must
        // never count as a collision.
        std::vector<QString> withEmpty = inputs;
        withEmpty.push_back("");
        EXPECT_EQ(CheckOutputCollision(PathIdentity(row.output), identities(withEmpty),
                                       identities(row.taken)),
                  row.problem);
    }
    // Resolving in.wav through links and hard links must not change it.
    EXPECT_EQ(Read("in.wav"), mInput);
}

}  // namespace
}  // namespace tonvane
