// OK pressed in the encoder window: the first failing tab shows one box and is selected,
// or every tab passes and the six job lists are built; the lists then give the codes and
// times the encoders mark.

#include "CurrentDirTest.h"
#include "EncoderTestSupport.h"
#include "GuiTestSupport.h"

#include "engine/CodeSchedule.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <unistd.h>

namespace tonvane::test {
namespace {

using Boxes = std::vector<BoxRecorder::Box>;
using Fill = std::function<void(InputOutputWidget*)>;

// While it lives, write permission is checked as an ordinary user would meet it: as root
// every such check passes. The check asks for the real user id, which glibc changes for
// every thread of the process.
class OrdinaryUserAccess {
public:
    // Switches only when asked for and when the real user id is 0. setresuid with -1 for the
    // effective and saved ids changes only the real id, so the process keeps root privileges and
    // can switch back.
    explicit OrdinaryUserAccess(bool wanted) : mChanged(wanted && ::getuid() == 0) {
        if (mChanged) {
            // EXPECT rather than ASSERT, so a failed switch is reported without cutting the
            // constructor short.
            EXPECT_EQ(::setresuid(kNobody, -1, -1), 0);
        }
    }
    // Restores the real id to 0 when the object leaves scope, which is after the pressed OK of a
    // single row.
    ~OrdinaryUserAccess() {
        if (mChanged) {
            EXPECT_EQ(::setresuid(0, -1, -1), 0);
        }
    }

private:
    static constexpr uid_t kNobody = 65534;
    // Records whether the id was switched, so the destructor restores only what the constructor
    // changed.
    bool mChanged;
};

// One tab: its paths, its page and what is typed on it.
struct TabSpec {
    // Input and output text is set as given, untrimmed. Rows use both absolute paths from P and
    // bare or relative spellings.
    QString input;
    QString output;
    // Page indexes follow the rows: 0 is insertion points, 1 is Single, 2 is Sequence and 3 is the
    // event engine.
    int page = 1;  // Single
    // With the default page and fill, a tab passes on its code, so a row only needs to vary the
    // paths or the field it tests.
    Fill fill = [](InputOutputWidget* t) { t->mSingleWatermark->setText("5"); };
};

Fill Points(const QString& codes, const QString& times) {
    // Captures by value, so the texts stay alive until SetTabs runs the fill.
    return [=](InputOutputWidget* t) {
        t->mIPWatermarkCodes->setText(codes);
        t->mTimings->setText(times);
    };
}
Fill Sequence(const QString& start, const QString& end, const QString& interval, bool repeat) {
    return [=](InputOutputWidget* t) {
        t->mStartCode->setText(start);
        t->mEndCode->setText(end);
        t->mInterval->setText(interval);
        t->mRepeat->setChecked(repeat);
    };
}
Fill Events(const QString& start, const QString& end, const QString& id) {
    return [=](InputOutputWidget* t) {
        t->mTimingCodeRangeStart->setText(start);
        t->mTimingCodeRangeEnd->setText(end);
        t->mEECodeID->setText(id);
    };
}

class ValidationTest : public CurrentDirTest {
protected:
    // Writes the files that the rows name: two inputs, a file kept as an existing output, a
    // symbolic link and a hard link to in.wav, a link to a missing target, and a read-only WAV.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CurrentDirTest::SetUp());
        WriteWav("in.wav", 1);
        WriteWav("b.wav", 2);
        WriteWav("kept.wav", 3);
        ASSERT_EQ(::symlink(P("in.wav").toUtf8().constData(), P("link.wav").toUtf8().constData()), 0);
        ASSERT_EQ(::link(P("in.wav").toUtf8().constData(), P("hard.wav").toUtf8().constData()), 0);
        // Writing through it creates target.wav, which does not exist yet.
        ASSERT_EQ(::symlink("target.wav", P("dangle.wav").toUtf8().constData()), 0);
        // Read-only for everyone. Rows reject it as an output only when run as an ordinary user,
        // since root may write it.
        WriteWav("locked.wav", 4);
        ASSERT_TRUE(QFile::setPermissions(P("locked.wav"), QFile::ReadOwner | QFile::ReadGroup |
                                                               QFile::ReadOther));
        // Byte snapshots, compared later to show that no check wrote to an input or to a locked
        // file.
        for (const char* name : {"in.wav", "b.wav", "kept.wav", "locked.wav"})
            mBytes[name] = Read(name);
        mMain = &MakeMainWindow();
        mWindow = &OpenEncoder(*mMain, FileEncoder);
        // The lists are read here, no job is started.
        QObject::disconnect(mWindow, &EncoderWindow::Validated, nullptr, nullptr);
    }
    QString P(const QString& name) const { return Path(name); }

    // Clears every tab first, so tabs from an earlier row do not leak into the next one.
    void SetTabs(const std::vector<TabSpec>& specs) {
        mWindow->CleanAllInputs(FileEncoder);
        for (std::size_t i = 0; i < specs.size(); ++i) {
            // Each tab after the first is added by emitting tabBarClicked on the last tab-bar
            // index before Tab(i) reads it.
            if (i > 0) emit Tabs(*mWindow)->tabBarClicked(Tabs(*mWindow)->count() - 1);
            InputOutputWidget* tab = Tab(*mWindow, static_cast<int>(i));
            tab->mInputEdit->setText(specs[i].input);
            tab->mOutputEdit->setText(specs[i].output);
            tab->tabWidget->setCurrentIndex(specs[i].page);
            specs[i].fill(tab);
        }
        // Selects tab 0 again, so the selected index checked after OK comes from validation and
        // not from the last tab filled.
        Tabs(*mWindow)->setCurrentIndex(0);
    }

    // Presses OK; the boxes shown and whether Validated(true) came.
    Boxes PressOk(bool* validated) {
        BoxRecorder boxes;
        QSignalSpy spy(mWindow, &EncoderWindow::Validated);
        mWindow->findChild<QPushButton*>("mOK")->click();
        const Boxes seen = boxes.Boxes();
        *validated = spy.count() == 1 && spy.at(0).at(0).toBool();
        // A second signal from one press would mean the window validated twice.
        EXPECT_LE(spy.count(), 1);
        return seen;
    }

    // Converts paths to wide strings, the type the window's file getters return.
    std::vector<std::wstring> W(const QStringList& paths) const {
        std::vector<std::wstring> out;
        for (const QString& p : paths) out.push_back(p.toStdWString());
        return out;
    }

    MainWindow* mMain = nullptr;
    EncoderWindow* mWindow = nullptr;
    std::map<std::string, QByteArray> mBytes;  // the files as they were written
};

const BoxRecorder::Box kMissingInput{
    "A problem with the input WAV file",
    "There is a problem with the input WAV file. The given path doesn't exist."};
const BoxRecorder::Box kEmptyOutput{
    "A problem with the output WAV file",
    "There is a problem with the output WAV file. The given path cannot be empty."};
const BoxRecorder::Box kUnwritable{
    "A problem with the output WAV file",
    "There is a problem with the output WAV file. The output file cannot be created: Please "
    "select an another place."};
const BoxRecorder::Box kSameAsInput{"A problem with the input/output WAV files",
                                    "The input path cannot equals the output path."};

// The window must stop at the first failing tab, in tab order. A later broken tab must never add a
// second box.
TEST_F(ValidationTest, TheFirstFailingTabShowsOneBoxAndIsSelected) {
    const struct {
        const char* label;
        std::vector<TabSpec> tabs;
        int failing;
        BoxRecorder::Box box;
        bool asOrdinaryUser = false;
    } rows[] = {
        {"empty output, later tab broken too",
         {{P("in.wav"), P("a.wav")}, {P("b.wav"), ""}, {P("missing.wav"), ""}}, 1, kEmptyOutput},
        {"missing input", {{P("in.wav"), P("a.wav")}, {P("nope.wav"), P("c.wav")}}, 1, kMissingInput},
        {"a folder as input", {{P("sub"), P("a.wav")}}, 0, kMissingInput},
        {"input equals output, page fields empty", {{P("in.wav"), P("in.wav"), 0, [](InputOutputWidget*) {}}},
         0, kSameAsInput},
        // The same file is what to mend, not where the output goes.
        {"input equals output as a bare name", {{"in.wav", "in.wav"}}, 0, kSameAsInput},
        {"a read-only input as its own output", {{P("locked.wav"), P("locked.wav")}}, 0, kSameAsInput, true},
        {"a read-only output", {{P("in.wav"), P("locked.wav")}}, 0, kUnwritable, true},
        {"an output name longer than the folder takes", {{P("in.wav"), P(QString(300, 'n') + ".wav")}}, 0,
         kUnwritable},
        {"a folder as output", {{P("in.wav"), P("sub")}}, 0, kUnwritable},
        {"an output ending with a separator", {{P("in.wav"), P("sub/")}}, 0, kUnwritable},
        {"a bare output name", {{P("in.wav"), "out.wav"}}, 0, kUnwritable},
        {"another tab's input, relative", {{P("b.wav"), P("a.wav")}, {P("kept.wav"), "./in.wav"}, {P("in.wav"), P("c.wav")}},
         1, kSameAsInput},
        {"another tab's input through ..", {{P("in.wav"), P("a.wav")}, {P("b.wav"), P("sub/../in.wav")}}, 1,
         kSameAsInput},
        {"another tab's input through a symbolic link", {{P("in.wav"), P("a.wav")}, {P("b.wav"), P("link.wav")}},
         1, kSameAsInput},
        {"another tab's input through a hard link", {{P("in.wav"), P("a.wav")}, {P("b.wav"), P("hard.wav")}},
         1, kSameAsInput},
        {"a later tab's input", {{P("b.wav"), P("in.wav")}, {P("in.wav"), P("c.wav")}}, 0, kSameAsInput},
        {"another tab's output by another spelling", {{P("in.wav"), P("new.wav")}, {P("b.wav"), "sub/../new.wav"}},
         1, kSameAsInput},
        {"another tab's output through a link to a file not there yet",
         {{P("in.wav"), P("dangle.wav")}, {P("b.wav"), P("target.wav")}}, 1, kSameAsInput},
        {"a code too large for the payload", {{P("in.wav"), P("a.wav"), 1,
           [](InputOutputWidget* t) { t->mSingleWatermark->setText("256"); }}}, 0,
         {"A problem with the Code ID", "The Code ID length cannot be more than 8 bits.\n"
                                        "[Invalid value = 256, allowable values = from 0 to 255]"}},
        {"insertion points too close", {{P("in.wav"), P("a.wav")}, {P("b.wav"), P("c.wav"), 0, Points("1 2", "4000 9000")}},
         1, {"A problem with the Insertion Points", "The duration between 4000ms and 0ms must be more than 4500ms."}},
        {"an interval too large for its type", {{P("in.wav"), P("a.wav"), 2, Sequence("1", "3", "99999999999", true)}},
         0, {"A problem with the Sequence", "The interval between watermarks cannot be more than 2147483647ms."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SetTabs(row.tabs);
        bool validated = false;
        // Created after SetTabs and destroyed at the end of the iteration, so only the OK press
        // runs as an ordinary user.
        const OrdinaryUserAccess user(row.asOrdinaryUser);
        EXPECT_EQ(PressOk(&validated), Boxes{row.box});
        EXPECT_FALSE(validated);
        EXPECT_EQ(Tabs(*mWindow)->currentIndex(), row.failing);
        // A failed OK leaves every list empty, so no partial job is formed.
        EXPECT_TRUE(mWindow->GetCodeLists().empty());
        EXPECT_TRUE(mWindow->GetInputFiles().empty());
    }
    // Nothing was written or left behind by any check.
    for (const char* name : {"in.wav", "b.wav", "locked.wav"}) EXPECT_EQ(Read(name), mBytes[name]);
    EXPECT_FALSE(QFile::exists(P("target.wav")));
    // The seven entries are in.wav, b.wav, kept.wav, link.wav, hard.wav, dangle.wav and
    // locked.wav. No output and no probe file may remain.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 7);
}

TEST_F(ValidationTest, PassingTabsGiveTheJobListsAndASecondOkRebuildsThem) {
    // Paths go in as shown, untrimmed; an existing output is kept as it is.
    SetTabs({{P("in.wav"), P("kept.wav") + " ", 0, Points(" 1 2 ", "5000 10000")},
             {P("b.wav"), P("sub/b out.wav"), 2, Sequence("5", "", "00", false)},
             {P("hard.wav") , P("c.wav"), 3, Events("100", "200", "99")},
             {P("link.wav"), P("d.wav"), 1, [](InputOutputWidget* t) { t->mSingleWatermark->setText("007"); }}});
    bool validated = false;
    EXPECT_EQ(PressOk(&validated), Boxes{});
    ASSERT_TRUE(validated);
    // Pages 0, 2, 3 and 1 give kinds 0, 2, 4 and 1. The sequence counts as kind 2 because its
    // interval "00" is no interval.
    EXPECT_EQ(mWindow->GetScheduleKinds(), (std::vector<int>{0, 2, 4, 1}));
    // Codes are trimmed but paths are not. The sequence end comes from placeholder 255 and its
    // repeat flag is 0. Single "007" becomes "7".
    EXPECT_EQ(mWindow->GetCodeLists(),
              (std::vector<std::vector<std::string>>{{"5000", "1", "10000", "2"},
                                                    {"5", "255", "0"},
                                                    {"100", "200", "99"},
                                                    {"7"}}));
    EXPECT_EQ(mWindow->GetInputFiles(), W({P("in.wav"), P("b.wav"), P("hard.wav"), P("link.wav")}));
    EXPECT_EQ(mWindow->GetOutputFiles(), W({P("kept.wav") + " ", P("sub/b out.wav"), P("c.wav"), P("d.wav")}));
    EXPECT_TRUE(mWindow->GetInputDevice().empty());
    EXPECT_TRUE(mWindow->GetOutputDevice().empty());
    EXPECT_EQ(Read("kept.wav"), mBytes["kept.wav"]);

    // A failed OK leaves the lists; a passing one rebuilds them from empty.
    Tab(*mWindow, 3)->mSingleWatermark->setText("");
    EXPECT_EQ(PressOk(&validated),
              (Boxes{{"A problem with the Code ID", "The \"Code ID\" field cannot be empty."}}));
    // A failed OK keeps the four lists from the previous pass.
    EXPECT_EQ(mWindow->GetCodeLists().size(), 4u);
    Tab(*mWindow, 3)->mSingleWatermark->setText("9");
    EXPECT_EQ(PressOk(&validated), Boxes{});
    EXPECT_TRUE(validated);
    // Still four lists, not eight, because a passing OK rebuilds the lists from empty.
    EXPECT_EQ(mWindow->GetCodeLists().size(), 4u);
    EXPECT_EQ(mWindow->GetInputFiles().size(), 4u);
    EXPECT_EQ(mWindow->GetCodeLists()[3], (std::vector<std::string>{"9"}));

    // Closing keeps the lists; opening again empties them.
    mWindow->close();
    EXPECT_EQ(mWindow->GetCodeLists().size(), 4u);
    // OpenEncoder reopens the same window that mWindow points to, and opening it clears the lists.
    OpenEncoder(*mMain, FileEncoder);
    EXPECT_TRUE(mWindow->GetCodeLists().empty());
    EXPECT_TRUE(mWindow->GetOutputFiles().empty());
}

// The same decoding as the headless test, with the window's own payload, base and lists, and max
// 3. For that reason single gives three codes and the event engine stops at 7,100,7.
TEST_F(ValidationTest, ValidatedListsGiveTheCodesAndTimesTheEncodersMark) {
    const struct {
        const char* label;
        int base;
        int page;
        Fill fill;
        std::vector<std::uint32_t> codes;
        std::vector<std::int32_t> times;
    } rows[] = {
        {"points", 10, 0, Points("5 9", "10000 20000"), {5, 9}, {10000, 20000, 24500}},
        {"single", 10, 1, [](InputOutputWidget* t) { t->mSingleWatermark->setText("165"); }, {165, 165, 165}, {}},
        {"sequence", 10, 2, Sequence("5", "7", "", false), {5, 6, 7}, {}},
        {"sequence with interval", 10, 2, Sequence("1", "3", "10000", false), {1, 2, 3},
         {10000, 20000, 30000, 40000}},
        {"event engine", 10, 3, Events("100", "102", "7"), {7, 100, 7}, {}},
        {"points in hex", 16, 0, Points("a5 0F", "4500 9000"), {0xa5, 0x0f}, {4500, 9000, 13500}},
        {"single in hex", 16, 1, [](InputOutputWidget* t) { t->mSingleWatermark->setText("0C8"); }, {200, 200, 200}, {}},
        {"sequence in hex, end from its placeholder", 16, 2, Sequence("fe", "", "", false), {0xfe, 0xff}, {}},
        {"event engine in hex", 16, 3, Events("a", "c", "1f"), {0x1f, 0xa, 0x1f}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Selects an 8-bit payload and the row's base in the main window's menus before the tab is
        // filled.
        ASSERT_TRUE(PickEncoderMenus(*mMain, 8, row.base, 0)) << row.label;
        SetTabs({{P("in.wav"), P("out.wav"), row.page, row.fill}});
        bool validated = false;
        ASSERT_EQ(PressOk(&validated), Boxes{});
        ASSERT_TRUE(validated);
        const int kind = mWindow->GetScheduleKinds().at(0);
        const std::vector<std::string>& list = mWindow->GetCodeLists().at(0);
        std::vector<const char*> strings;
        for (const std::string& s : list) strings.push_back(s.c_str());
        auto table = std::make_unique<CodeSchedule>();
        // The payload is 8 bits here, so w is 0.
        const int w = mWindow->GetPayloadSize() - 8;
        const int count = BuildCodeSchedule(strings.data(), static_cast<int>(strings.size()), 3,
                                            table.get(), kind, mWindow->GetCodeBase(), w);
        std::vector<std::uint32_t> codes;
        std::vector<std::int32_t> times;
        for (int i = 0; i < count; ++i) {
            codes.push_back(CombineCode(static_cast<std::uint32_t>(table->high[i]), table->low[i], w));
            if (kind == 0 || kind == 3) times.push_back(table->timeMs[i]);
        }
        if (kind == 0 || kind == 3) times.push_back(table->timeMs[count]);
        EXPECT_EQ(codes, row.codes);
        EXPECT_EQ(times, row.times);
    }
}

// With mapping and drop-down on, item 1 is "jingle", which pairs with codeIdRange[1] = 12.
// Clearing the drop-down leaves no item and is reported as an empty Code ID.
TEST(ValidationProfileTest, TheSingleDropDownGivesItsItemOrNothing) {
    CloudSettings cloud = TestCloudSettings();
    UserInterface ui = TestUserInterface();
    ui.codeSelectionDropDown = true;
    ui.useCodeMapping = true;
    ui.codeMapping = {"intro", "jingle"};
    cloud.codeIdRange = {7, 12};
    QTemporaryDir dir;
    WriteWav16(dir.filePath("in.wav").toStdString(), 8000, 1, {0, 0});
    MainWindow& main = MakeMainWindow(cloud, ui);
    EncoderWindow& window = OpenEncoder(main, FileEncoder);
    // Disconnected so that OK only builds the lists and starts no job.
    QObject::disconnect(&window, &EncoderWindow::Validated, nullptr, nullptr);
    InputOutputWidget* tab = Tab(window, 0);
    tab->mInputEdit->setText(dir.filePath("in.wav"));
    tab->mOutputEdit->setText(dir.filePath("out.wav"));
    tab->tabWidget->setCurrentIndex(1);
    tab->mSingleWatermarkMapped->setCurrentIndex(1);

    BoxRecorder boxes;
    window.findChild<QPushButton*>("mOK")->click();
    EXPECT_EQ(boxes.Boxes(), Boxes{});
    EXPECT_EQ(window.GetCodeLists(), (std::vector<std::vector<std::string>>{{"12"}}));

    // Without items there is nothing to encode.
    tab->mSingleWatermarkMapped->clear();
    window.findChild<QPushButton*>("mOK")->click();
    EXPECT_EQ(boxes.Boxes(),
              (Boxes{{"A problem with the Code ID", "The \"Code ID\" field cannot be empty."}}));
}

}  // namespace
}  // namespace tonvane::test
