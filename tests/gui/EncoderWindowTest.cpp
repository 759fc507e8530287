// The encoder window taken from a configured main window: its layouts, tabs, Clear All,
// files dropped on it, the help texts and placeholders each tab is given, and the file
// dialogs of a tab.

#include "EncoderTestSupport.h"
#include "GuiTestSupport.h"

#include <QFile>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include "gui/main/InputDevices.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>


namespace tonvane::test {
namespace {

// True only when both the input and the output rows are not hidden themselves. isHidden ignores
// whether the parent page or window is on screen, so the check still holds when another page of
// the tab widget is current.
bool FileRowsShown(InputOutputWidget* tab) {
    return !tab->mCentralGridInput->isHidden() && !tab->mCentralGridOutput->isHidden();
}

// Like FileRowsShown, this reads only the row's own hidden flag, so it does not depend on the
// window being shown.
bool DeviceRowShown(InputOutputWidget* tab) { return !tab->mCentralGridRealtime->isHidden(); }

// Collects every title in index order, including the trailing add tab. Its title is empty, which
// is why each expected list ends in "".
QStringList TabTitles(EncoderWindow& window) {
    QStringList titles;
    for (int i = 0; i < Tabs(window)->count(); ++i) titles << Tabs(window)->tabText(i);
    return titles;
}

// A tab counts as closable when the tab bar has a close button on its right side; the add tab and
// the first file tab get none.
bool Closable(EncoderWindow& window, int index) {
    return Tabs(window)->tabBar()->tabButton(index, QTabBar::RightSide) != nullptr;
}

// The state every file opening and every Clear All must reach: one "File" tab and a visible add
// tab at index 1. Tab 0 is current and neither tab can be closed. The file rows are shown and the
// device row is hidden, both paths are empty, and the inner tab widget is back on its first page.
void ExpectOneEmptyFileTab(EncoderWindow& window) {
    QTabWidget* tabs = Tabs(window);
    EXPECT_EQ(TabTitles(window), QStringList({"File", ""}));
    EXPECT_TRUE(tabs->isTabVisible(1));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_FALSE(Closable(window, 0));
    EXPECT_FALSE(Closable(window, 1));
    InputOutputWidget* tab = Tab(window, 0);
    EXPECT_TRUE(FileRowsShown(tab));
    EXPECT_FALSE(DeviceRowShown(tab));
    EXPECT_TRUE(tab->mInputEdit->text().isEmpty());
    EXPECT_TRUE(tab->mOutputEdit->text().isEmpty());
    EXPECT_EQ(tab->tabWidget->currentIndex(), 0);
}

// The real-time tab has its device lists.
bool DevicesListed(EncoderWindow& window) {
    // The device listing runs on a worker and OK stays disabled until its lists arrive, so the
    // enabled OK button marks the end of listing. It waits up to 30 s and returns WaitUntil's
    // result so callers can EXPECT or ASSERT on it.
    return WaitUntil([&] { return window.findChild<QPushButton*>("mOK")->isEnabled(); },
                     std::chrono::seconds(30));
}

// The wait comes first so the combo boxes checked below hold the real lists, not the "Looking for
// sound devices..." placeholder. In this layout the add tab still exists but is not visible. The
// save-to-disk entry is the last item of the output device list.
void ExpectRealTimeLayout(EncoderWindow& window) {
    EXPECT_TRUE(DevicesListed(window));
    QTabWidget* tabs = Tabs(window);
    EXPECT_EQ(TabTitles(window), QStringList({"Real Time Encoding", ""}));
    EXPECT_FALSE(tabs->isTabVisible(1));
    InputOutputWidget* tab = Tab(window, 0);
    EXPECT_TRUE(DeviceRowShown(tab));
    EXPECT_TRUE(tab->mCentralGridInput->isHidden());
    EXPECT_EQ(tab->mOutputDeviceSelect->itemText(tab->mOutputDeviceSelect->count() - 1),
              "Save To Disk (Canonical WAVE File)");
}

TEST(EncoderWindowLayout, EveryOpeningStartsFromOneEmptyTabAndEmptyLists) {
    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, FileEncoder);
    EXPECT_EQ(window.windowTitle(), "Watermark Encoder");
    EXPECT_TRUE(window.isModal());
    ExpectOneEmptyFileTab(window);

    // Tabs added and filled, then a real-time opening, then files again.
    emit Tabs(window)->tabBarClicked(1);
    // Clicking index 1 hits the add tab and adds a file tab before it. The add tab then sits at
    // index 2, so the second click adds a third file tab.
    emit Tabs(window)->tabBarClicked(2);
    Tab(window, 1)->mInputEdit->setText("/m/a.wav");
    EXPECT_EQ(TabTitles(window), QStringList({"File", "File", "File", ""}));
    // A real-time opening must collapse the three filled tabs into the single real-time tab.
    window.CleanAllInputs(RealTimeEncoder);
    ExpectRealTimeLayout(window);
    window.CleanAllInputs(FileEncoder);
    ExpectOneEmptyFileTab(window);
    // Run twice to show that cleaning an already clean file layout changes nothing.
    window.CleanAllInputs(FileEncoder);
    ExpectOneEmptyFileTab(window);
    // The count is polled first so tabs whose deletion lands in a later event still pass. The
    // EXPECT that follows then reports any widget that really stays.
    WaitUntil([&] { return window.findChildren<InputOutputWidget*>().size() == 1; });
    EXPECT_EQ(window.findChildren<InputOutputWidget*>().size(), 1);  // removed tabs are deleted
    // The job lists read from the window are empty too, not just the fields.
    EXPECT_TRUE(window.GetInputFiles().empty());
    EXPECT_TRUE(window.GetCodeLists().empty());
}

TEST(EncoderWindowLayout, TabsAreAddedByTheAddTabOnlyAndClosedByTheirButton) {
    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, FileEncoder);
    QTabWidget* tabs = Tabs(window);
    // Index 0 is a file tab, not the add tab, so the count must stay at one file tab plus the add
    // tab.
    emit tabs->tabBarClicked(0);  // a tab that is not the add tab
    EXPECT_EQ(tabs->count(), 2);
    emit tabs->tabBarClicked(1);
    emit tabs->tabBarClicked(2);
    EXPECT_EQ(TabTitles(window), QStringList({"File", "File", "File", ""}));
    EXPECT_EQ(tabs->currentIndex(), 2);  // the new tab is selected
    EXPECT_TRUE(Closable(window, 1));
    EXPECT_TRUE(Closable(window, 2));
    EXPECT_FALSE(Closable(window, 3));
    InputOutputWidget* third = Tab(window, 2);

    // Closing tab 1 of four leaves three tabs. Selection falls back to tab 0, and the former third
    // tab moves down to index 1.
    qobject_cast<QToolButton*>(tabs->tabBar()->tabButton(1, QTabBar::RightSide))->click();
    EXPECT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(Tab(window, 1), third);
    // The add tab's page is reused, not piled up.
    EXPECT_EQ(tabs->widget(2)->objectName(), "mAddTab");
    // Only one add-tab page exists after tabs were added and removed.
    EXPECT_EQ(window.findChildren<QWidget*>("mAddTab").size(), 1);
}

TEST(EncoderWindowLayout, ClearAllKeepsTheLayout) {
    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, FileEncoder);
    QPushButton* clear = window.findChild<QPushButton*>("mClean");
    QTabWidget* tabs = Tabs(window);

    emit tabs->tabBarClicked(1);
    emit tabs->tabBarClicked(2);
    // A code typed into tab 0 shows that Clear All empties the kept tab's fields, not only the
    // extra tabs.
    Tab(window, 0)->mIPWatermarkCodes->setText("1 2");
    clear->click();
    ExpectOneEmptyFileTab(window);
    EXPECT_TRUE(Tab(window, 0)->mIPWatermarkCodes->text().isEmpty());

    // One file tab with the add tab current: tab 0's rows are not visible, only hidden
    // by their page.
    tabs->setCurrentIndex(1);
    // Here tab 0's rows are hidden only by their page. ExpectOneEmptyFileTab checks isHidden, so
    // it passes only if Clear All leaves the rows' own flags alone.
    clear->click();
    ExpectOneEmptyFileTab(window);

    // Clear All in the real-time layout keeps that layout and lists the devices again, which
    // ExpectRealTimeLayout waits for.
    window.CleanAllInputs(RealTimeEncoder);
    clear->click();
    ExpectRealTimeLayout(window);
}

TEST(EncoderWindowDrops, FilesDroppedOnTheWindowFillEmptyTabsThenAddTabs) {
    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, FileEncoder);
    // The drop goes to the area that holds all tabs, not to a single field.
    QWidget* area = window.findChild<QWidget*>("mInputOutputWidget");
    ASSERT_NE(area, nullptr);

    // The drop is accepted as a copy. The first file fills the empty tab 0, and each further file
    // gets a newly added tab.
    EXPECT_EQ(SendDrop(area, UrlMime({QUrl::fromLocalFile("/m/a.wav"), QUrl::fromLocalFile("/m/b.wav"),
                                      QUrl::fromLocalFile("/m/c.wav")})),
              Qt::CopyAction);
    EXPECT_EQ(TabTitles(window), QStringList({"File", "File", "File", ""}));
    const QStringList inputs{"/m/a.wav", "/m/b.wav", "/m/c.wav"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Tab(window, i)->mInputEdit->text(), inputs[i]);
        // Each output name is derived from its input by inserting the mark before the suffix, e.g.
        // "/m/a.wav" becomes "/m/a encoded[8].wav".
        EXPECT_EQ(Tab(window, i)->mOutputEdit->text(),
                  QString(inputs[i]).replace(".wav", " encoded[8].wav"));
        // Only tab 0, the one that was there before the drop, has no close button.
        EXPECT_EQ(Closable(window, i), i > 0);
    }

    // A tab whose input or output holds text is skipped; the first empty one is filled.
    Tab(window, 1)->mInputEdit->clear();
    Tab(window, 2)->mInputEdit->clear();
    Tab(window, 2)->mOutputEdit->clear();
    SendDrop(area, UrlMime({QUrl::fromLocalFile("/m/d.wav")}));
    EXPECT_EQ(Tab(window, 1)->mInputEdit->text(), "");
    EXPECT_EQ(Tab(window, 2)->mInputEdit->text(), "/m/d.wav");
    // The drop filled an existing tab, so no tab is added: three file tabs plus the add tab.
    EXPECT_EQ(Tabs(window)->count(), 4);

    // A drop on a field goes to that field only.
    SendDrop(Tab(window, 1)->mOutputEdit, UrlMime({QUrl::fromLocalFile("/m/out.wav")}));
    EXPECT_EQ(Tab(window, 1)->mOutputEdit->text(), "/m/out.wav");
    EXPECT_EQ(Tab(window, 1)->mInputEdit->text(), "");
    EXPECT_EQ(Tabs(window)->count(), 4);
}

TEST(EncoderWindowDrops, TheRealTimeLayoutTakesNoFilesOnTheWindow) {
    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, RealTimeEncoder);
    QWidget* area = window.findChild<QWidget*>("mInputOutputWidget");
    // The drop is ignored: the layout stays the single real-time tab with its device lists.
    SendDrop(area, UrlMime({QUrl::fromLocalFile("/m/a.wav"), QUrl::fromLocalFile("/m/b.wav")}));
    ExpectRealTimeLayout(window);
    EXPECT_TRUE(Tab(window, 0)->mInputEdit->text().isEmpty());
}

// What a new tab shows, for the menus and profile of the moment.
struct TabLook {
    // Passed to SCOPED_TRACE and to the menu failure message, so a failing row can be told apart.
    const char* label;
    // The menu choices handed to PickEncoderMenus before the window is opened.
    int payload, base, scheme;
    // Edits the test settings and the user interface profile before the main window is built from
    // them.
    std::function<void(CloudSettings&, UserInterface&)> records;
    QString ipExample;  // the last two lines of the insertion-point help
    // The largest code the payload allows, written in the chosen base: 8 bits gives 255 in decimal
    // and ff in hex; 24 bits gives 16777215.
    QString endCode;
    // Filled only when the menu payload matches the settings payload of 8. In hex, 4096 to 8191 is
    // shown as 1000 to 1fff; for any other payload both are empty.
    QString rangeStart, rangeEnd;
    // The title of the fourth inner page; it also starts the event engine help text.
    QString eventTitle;
    QStringList items;  // the Single drop-down; empty: the line edit is shown
    // The item data of the drop-down, one unsigned value per item.
    std::vector<uint> data;
};

TEST(EncoderWindowTabs, HelpTextsPlaceholdersAndDropDownFollowMenusAndProfile) {
    // The base profile: settings payload 8, timing range 4096 to 8191, and a named event engine.
    const auto plain = [](CloudSettings& c, UserInterface& u) {
        c.payload = 8;
        c.timingCodeRangeStart = 4096;
        c.timingCodeRangeStop = 8191;
        u.eventEngineLabel = "Event Engine";
    };
    // Code ids 7, 300 and 4000000000 against two mapped names. The drop-down shows the two names,
    // so it gets two items with data 7 and 300.
    const auto mapped = [plain](CloudSettings& c, UserInterface& u) {
        plain(c, u);
        c.codeIdRange = {7, 300, 4000000000u};
        u.codeSelectionDropDown = true;
        u.useCodeMapping = true;
        u.codeMapping = {"intro", "jingle"};
    };
    // With mapping off, the four names are ignored and the three ids are listed as decimal text
    // even when the menu base is hex. The empty event label gives an empty page title.
    const auto listed = [mapped](CloudSettings& c, UserInterface& u) {
        mapped(c, u);
        u.useCodeMapping = false;
        u.codeMapping = {"a", "b", "c", "d"};
        u.eventEngineLabel = "";
    };
    // The Code IDs examples 170 187 204 appear as aa bb cc in hex. The insertion points depend on
    // payload and scheme: 4500 steps for 8 bits with scheme 0, and 2000 steps with scheme 1.
    const TabLook rows[] = {
        {"decimal, 8 bits", 8, 10, 0, plain, "Code IDs: 170 187 204 \nInsertion Points (ms): 4500 9000 13500 \n",
         "255", "4096", "8191", "Event Engine", {}, {}},
        {"hex, 8 bits", 8, 16, 0, plain, "Code IDs: aa bb cc \nInsertion Points (ms): 4500 9000 13500 \n",
         "ff", "1000", "1fff", "Event Engine", {}, {}},
        {"scheme 1", 8, 10, 1, plain, "Code IDs: 170 187 204 \nInsertion Points (ms): 2000 4000 6000 \n",
         "255", "4096", "8191", "Event Engine", {}, {}},
        {"24 bits, another payload than online", 24, 10, 0, plain,
         "Code IDs: 170 187 204 \nInsertion Points (ms): 7499 14998 22497 \n", "16777215", "", "",
         "Event Engine", {}, {}},
        {"32 bits hex", 32, 16, 0, plain, "Code IDs: aa bb cc \nInsertion Points (ms): 9000 18000 27000 \n",
         "ffffffff", "", "", "Event Engine", {}, {}},
        {"4 bits", 4, 10, 0, plain, "Code IDs: 170 187 204 \nInsertion Points (ms): 3750 7500 11250 \n",
         "15", "", "", "Event Engine", {}, {}},
        {"10 bits hex", 10, 16, 0, plain, "Code IDs: aa bb cc \nInsertion Points (ms): 4875 9750 14625 \n",
         "3ff", "", "", "Event Engine", {}, {}},
        {"mapped drop-down, the shorter list wins", 8, 10, 0, mapped,
         "Code IDs: 170 187 204 \nInsertion Points (ms): 4500 9000 13500 \n", "255", "4096", "8191",
         "Event Engine", {"intro", "jingle"}, {7, 300}},
        {"listed drop-down in decimal whatever the base", 8, 16, 0, listed,
         "Code IDs: aa bb cc \nInsertion Points (ms): 4500 9000 13500 \n", "ff", "1000", "1fff", "",
         {"7", "300", "4000000000"}, {7, 300, 4000000000u}},
    };
    for (const TabLook& row : rows) {
        SCOPED_TRACE(row.label);
        // Fresh copies for each row, so one row's edits never reach the next.
        CloudSettings cloud = TestCloudSettings();
        UserInterface ui = TestUserInterface();
        row.records(cloud, ui);
        MainWindow& main = MakeMainWindow(cloud, ui);
        // An ASSERT inside the loop ends the whole test, so later rows are not run when the menus
        // cannot be picked.
        ASSERT_TRUE(PickEncoderMenus(main, row.payload, row.base, row.scheme)) << row.label;
        EncoderWindow& window = OpenEncoder(main, FileEncoder);
        InputOutputWidget* tab = Tab(window, 0);
        const QString help = tab->mLabelIPAbout->text();
        EXPECT_TRUE(help.startsWith("Here you can tell the encoder where to place watermarks:\n"
                                    "Each timing number corresponds to watermark number.\nExample:\n"));
        EXPECT_TRUE(help.endsWith(row.ipExample)) << help.toStdString();
        EXPECT_EQ(tab->mEndCode->placeholderText(), row.endCode);
        EXPECT_EQ(tab->mTimingCodeRangeStart->placeholderText(), row.rangeStart);
        EXPECT_EQ(tab->mTimingCodeRangeEnd->placeholderText(), row.rangeEnd);
        EXPECT_EQ(tab->tabWidget->tabText(3), row.eventTitle);
        EXPECT_EQ(tab->mEELabelAbout->text(),
                  row.eventTitle + " scheme allows user\nto encode Code IDs and Timings at the same time.\n");
        EXPECT_EQ(tab->mInterval->placeholderText(), "0");
        EXPECT_TRUE(tab->mRepeat->isChecked());
        // The profile flag chooses between the line edit and the drop-down; exactly one of them is
        // hidden.
        const bool dropDown = ui.codeSelectionDropDown;
        EXPECT_EQ(tab->mSingleWatermark->isHidden(), dropDown);
        EXPECT_EQ(tab->mSingleWatermarkMapped->isHidden(), !dropDown);
        QStringList items;
        std::vector<uint> data;
        for (int i = 0; i < tab->mSingleWatermarkMapped->count(); ++i) {
            items << tab->mSingleWatermarkMapped->itemText(i);
            const QVariant v = tab->mSingleWatermarkMapped->itemData(i);
            // Each item's data must be stored as an unsigned int, not as a string or signed int.
            EXPECT_EQ(v.type(), QVariant::UInt);
            data.push_back(v.toUInt());
        }
        EXPECT_EQ(items, row.items);
        EXPECT_EQ(data, row.data);
        // Each row needs its own main window, built from that row's settings.
        DestroyMainWindow();
    }
}

TEST(EncoderWindowTabs, ThePageGivesTheModeEvenWhenTitlesClash) {
    // Each label copies another page's title, or is empty, so the mode can only come from the page
    // index and not from the title text.
    for (const char* label : {"Single", "", "Insertion Points"}) {
        SCOPED_TRACE(label);
        UserInterface ui = TestUserInterface();
        ui.eventEngineLabel = label;
        MainWindow& main = MakeMainWindow(TestCloudSettings(), ui);
        EncoderWindow& window = OpenEncoder(main, FileEncoder);
        InputOutputWidget* tab = Tab(window, 0);
        EXPECT_EQ(tab->tabWidget->tabText(3), label);
        // Listed in page order: page 0 is insertion points, page 3 the event engine.
        const InsertionMode modes[] = {InsertionMode::InsertionPoints, InsertionMode::Single,
                                       InsertionMode::Sequence, InsertionMode::EventEngine};
        for (int page = 0; page < 4; ++page) {
            tab->tabWidget->setCurrentIndex(page);
            EXPECT_EQ(window.GetCurrentInsertionMode(0), modes[page]) << page;
        }
        DestroyMainWindow();
    }
}

TEST(EncoderWindowTabs, FileDialogsFillTheFields) {
    QTemporaryDir dir;
    // The upper-case suffix is kept in the derived output name: "take.WAV" becomes "take
    // encoded[8].WAV".
    const QString input = dir.filePath("take.WAV");
    const QString bare = dir.filePath("take");
    for (const QString& path : {input, bare}) {
        // Both files are created empty on disk so that the dialogs can choose them as real files.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    MainWindow& main = MakeMainWindow();
    EncoderWindow& window = OpenEncoder(main, FileEncoder);
    // Hidden, so that the only modal window the dialog driver can see is the dialog.
    window.hide();
    InputOutputWidget* tab = Tab(window, 0);
    // A preset output shows that choosing an input overwrites the output with the derived name.
    tab->mOutputEdit->setText("chosen before");

    ModalDriver open;
    // The expectation is set before the click, because the click opens a modal dialog that returns
    // only once it is closed.
    open.Expect("Open", "", ModalDriver::ChooseFile(input));
    tab->mSelectInput->click();
    ASSERT_TRUE(open.Finish());
    EXPECT_EQ(tab->mInputEdit->text(), input);
    EXPECT_EQ(tab->mOutputEdit->text(), dir.filePath("take encoded[8].WAV"));

    ModalDriver save;
    save.Expect("Save As", "", ModalDriver::ChooseFile(dir.filePath("mine.wav")));
    // Saving as a chosen name changes only the output field; the input stays.
    tab->mSelectOutput->click();
    ASSERT_TRUE(save.Finish());
    EXPECT_EQ(tab->mInputEdit->text(), input);
    EXPECT_EQ(tab->mOutputEdit->text(), dir.filePath("mine.wav"));

    const std::pair<QPushButton*, QString> buttons[] = {{tab->mSelectInput, "Open"},
                                                        {tab->mSelectOutput, "Save As"}};
    // Cancelling either dialog leaves both fields exactly as they were.
    for (const auto& [button, title] : buttons) {
        ModalDriver cancel;
        cancel.Expect(title, "", ModalDriver::Reject());
        button->click();
        ASSERT_TRUE(cancel.Finish());
        EXPECT_EQ(tab->mInputEdit->text(), input);
        EXPECT_EQ(tab->mOutputEdit->text(), dir.filePath("mine.wav"));
    }

    // A name without the suffix gets the mark and the suffix appended.
    ModalDriver other;
    // Without a suffix, " encoded[8].wav" is appended with a lower-case suffix.
    other.Expect("Open", "", ModalDriver::ChooseFile(bare));
    tab->mSelectInput->click();
    ASSERT_TRUE(other.Finish());
    EXPECT_EQ(tab->mOutputEdit->text(), bare + " encoded[8].wav");
}


QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// Each real-time opening lists the devices afresh, on a worker: the window goes on while
// the listing takes its time, tells the user it is looking, and starts nothing until
// the lists are in. A listing overtaken by a newer opening is not shown.
TEST(EncoderWindowDevices, EachRealTimeOpeningListsAfreshWithoutHoldingTheWindow) {
    // Shared between the test thread and the lister's worker. While open is false the lister
    // blocks, and listings counts its calls.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = true;
        int listings = 0;
    };
    // The lister keeps its own copy of the pointer, so the gate lives as long as any copy of the
    // lister does.
    auto gate = std::make_shared<Gate>();
    // Each call bumps the count and wakes the test, then blocks until the gate opens. It returns
    // unsorted names plus its own number, and the window lists them sorted, as checked further
    // down.
    SetInputDeviceLister([gate] {
        std::unique_lock<std::mutex> guard(gate->lock);
        const int listing = ++gate->listings;
        gate->changed.notify_all();
        // The predicate makes the wait robust against spurious wake-ups and against an open that
        // happened before the wait.
        gate->changed.wait(guard, [&] { return gate->open; });
        return QStringList{"mic b", "mic a", QString("listing %1").arg(listing)};
    });
    const auto hold = [&](bool held) {
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->open = !held;
        gate->changed.notify_all();
    };
    const auto listings = [&] {
        std::lock_guard<std::mutex> guard(gate->lock);
        return gate->listings;
    };
    MainWindow& main = MakeMainWindow();
    // Taken after the main window is built, so later counts are relative to any listing made
    // during construction.
    const int atStart = listings();

    // Closed before the opening so the first listing blocks inside the lister.
    hold(true);
    EncoderWindow& window = *main.GetEncoderWindow();
    // Other receivers are cut off so only the spy sees a Validated emission.
    QObject::disconnect(&window, &EncoderWindow::Validated, nullptr, nullptr);
    QSignalSpy validated(&window, &EncoderWindow::Validated);
    main.OpenRealTimeEncoder();
    InputOutputWidget* first = Tab(window, 0);
    // Proves the worker has entered the lister and is now held there.
    ASSERT_TRUE(WaitUntil([&] { return listings() == atStart + 1; }));
    // The listing is held, and the window still handles events.
    ProcessEventsFor(std::chrono::milliseconds(100));
    QPushButton* ok = window.findChild<QPushButton*>("mOK");
    EXPECT_FALSE(ok->isEnabled());
    // While held, both lists are disabled and hold only the placeholder item.
    for (const QComboBox* combo : {first->mInputDeviceSelect, first->mOutputDeviceSelect}) {
        EXPECT_FALSE(combo->isEnabled());
        EXPECT_EQ(Items(combo), QStringList{"Looking for sound devices..."});
    }
    // A valid Single code is entered, yet Validate must not emit Validated while the lists are not
    // in.
    first->tabWidget->setCurrentIndex(1);
    first->mSingleWatermark->setText("5");
    window.Validate();
    EXPECT_EQ(validated.count(), 0);

    // Clear All opens the tab again while the first listing is held: that one's lists are
    // dropped and a second listing fills the new tab.
    window.findChild<QPushButton*>("mClean")->click();
    // Releasing the gate lets both listings finish. Only the newer one's lists may appear, so the
    // first item must carry number atStart + 2.
    hold(false);
    ASSERT_TRUE(DevicesListed(window));
    // Exactly two listings: the held one and the one started by Clear All.
    EXPECT_EQ(listings(), atStart + 2);
    InputOutputWidget* tab = Tab(window, 0);
    EXPECT_EQ(Items(tab->mInputDeviceSelect),
              QStringList({"listing " + QString::number(atStart + 2), "mic a", "mic b"}));
    EXPECT_TRUE(tab->mInputDeviceSelect->isEnabled());
    EXPECT_TRUE(tab->mOutputDeviceSelect->isEnabled());
    // The save-to-disk entry is appended after the listed devices.
    EXPECT_EQ(Items(tab->mOutputDeviceSelect).last(), "Save To Disk (Canonical WAVE File)");

    // Opened again later: listed again.
    window.close();
    // Closing and opening again starts a third listing instead of reusing the earlier lists.
    main.OpenRealTimeEncoder();
    ASSERT_TRUE(DevicesListed(window));
    EXPECT_EQ(Items(Tab(window, 0)->mInputDeviceSelect).first(),
              "listing " + QString::number(atStart + 3));
    window.close();
    DestroyMainWindow();
    // Resets the lister to an empty function so later tests do not run this gate's lister.
    SetInputDeviceLister({});
}

}  // namespace
}  // namespace tonvane::test
