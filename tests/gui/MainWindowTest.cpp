// The bare window as the form builds it, before any configuration.

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>

#include <memory>
#include <set>

namespace tonvane::test {
namespace {

// A menu's entries in order: texts, "-" for a separator, "<title>" for a submenu.
QStringList Entries(const QMenu* menu) {
    // Each entry is a separator, a submenu shown by its title in angle brackets, or a plain action
    // shown by its text.
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) entries << "-";
        else if (action->menu()) entries << "<" + action->menu()->title() + ">";
        else entries << action->text();
    }
    return entries;
}

// The decoder and encoder payload menus offer the same nine sizes.
const QStringList kPayloads = {"4", "8", "10", "12", "16", "20", "24", "28", "32"};

TEST(MainWindowFormTest, MenusHoldTheirEntriesInOrder) {
    MainWindow window;
    QStringList bar;
    // The menu bar's entries are compared by text only.
    for (const QAction* action : window.mMenuBar->actions()) bar << action->text();
    EXPECT_EQ(bar, QStringList({"File", "Settings", "Advanced Settings"}));

    const struct {
        const QMenu* menu;
        QStringList entries;
    } menus[] = {
        {window.mMenuFile,
         {"<Select a source to decode>", "Select a file to encode", "About", "-", "Close"}},
        {window.mSelectASource, {"WAV File"}},
        {window.mMenuSettings,
         {"<Decoder Payload Size>", "<Encoder Payload Size>", "-", "<Decoder Report>",
          "<Code Number Base>", "<Scheme>", "-", "Change Signature Key", "Change P-Value", "-",
          "Encoding Frequency", "Encoding Duration", "Encoding Start", "-", "Low Power Mode",
          "Use Online Settings"}},
        {window.mMenuDecoder, kPayloads},
        {window.mMenuEncoder, kPayloads},
        {window.mDecoderReport, {"Default", "Show Detection Time"}},
        {window.mNumberBase, {"Decimal", "Hexadecimal"}},
        {window.mMenuScheme, {"TVT1", "TVT2"}},
        {window.mMenuAdvanced,
         {"Show Advanced Settings", "Anti-Reverberation Filter", "Transient Filter",
          "Watermark Alpha", "Decay Timer", "-", "Decoder Factor", "Decoder Frame Size",
          "Decoder Sample Rate", "-", "Encoder Frame Size", "Encoder Sample Rate",
          "Save Original Sample Rate", "-", "<Bandwidth>", "<CRC>"}},
        {window.mMenuChangeBandwidth, {"Start Bandwidth Value", "End Bandwidth Value"}},
        {window.mMenuCRC, {"Off", "2", "4", "6", "8"}},
    };
    // The trace names the menu whose list differs.
    for (const auto& expected : menus) {
        SCOPED_TRACE(expected.menu->objectName().toStdString());
        EXPECT_EQ(Entries(expected.menu), expected.entries);
    }
    // Other code relies on these entries by position.
    EXPECT_EQ(window.mMenuDecoder->actions().first(), window.action4);
    // With "Off" at index 0, index 1 is "2" and index 4 is "8".
    EXPECT_EQ(window.mMenuCRC->actions().at(1), window.mCRC2);
    EXPECT_EQ(window.mMenuCRC->actions().at(4), window.mCRC8);
    EXPECT_EQ(window.mSelectASource->actions().first(), window.mSelectWAVFile);
    // A submenu's parent is the menu it sits in.
    EXPECT_EQ(window.mSelectASource->parent(), window.mMenuFile);
    EXPECT_EQ(window.mMenuCRC->parent(), window.mMenuAdvanced);
}

TEST(MainWindowFormTest, OnlyTheFormsDefaultChoicesStartChecked) {
    MainWindow window;
    // Exactly these six actions start checked.
    const std::set<QString> checked = {"action8",  "action8_2",  "mDecoderReportDefault",
                                       "mDecimal", "mSchemeTVT1", "mCRCOff"};
    // These actions are plain commands; every other named leaf action must be checkable.
    const std::set<QString> plain = {"mActionClose", "mActionAbout", "mSelectFileToEncode",
                                     "mUseKey", "mMenuWatermarkAlpha", "mMenuDecoderFrameSize",
                                     "mMenuDecoderSampleRate", "mMenuEncoderFrameSize",
                                     "mMenuEncoderSampleRate", "mMenuBandwidthStart",
                                     "mMenuBandwidthEnd", "mUsePValue", "mMenuDecayTimer",
                                     "mSetEncodingFrequency", "mSetEncodingDuration",
                                     "mSetEncodingStart", "mMenuDecoderFactor"};
    int named = 0;
    for (const QAction* action : window.findChildren<QAction*>()) {
        const QString name = action->objectName();
        if (name.isEmpty() || action->menu()) continue;  // separators and submenu entries
        ++named;
        SCOPED_TRACE(name.toStdString());
        // Every named leaf action is owned by the window itself, not by the menu that shows it.
        EXPECT_EQ(action->parent(), &window);
        EXPECT_EQ(action->isCheckable(), plain.count(name) == 0);
        EXPECT_EQ(action->isChecked(), checked.count(name) == 1);
    }
    // 53 equals the leaf entries listed in the menu test: 4 under File, 7 in Settings, 9 and 9
    // payload sizes, 2 each for report, base and scheme, 11 in Advanced, 2 bandwidth and 5 CRC. An
    // action added or lost without updating the sets changes this count.
    EXPECT_EQ(named, 53);
}

TEST(MainWindowFormTest, WindowAndPlayButtonAreAsDesigned) {
    MainWindow window;
    EXPECT_EQ(window.objectName(), "MainWindow");
    EXPECT_EQ(window.size(), QSize(675, 650));
    // Before any profile is applied, the title is the form's raw text.
    EXPECT_EQ(window.windowTitle(), "%0");
    EXPECT_EQ(window.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(window.tabWidget->currentIndex(), 0);
    EXPECT_EQ(window.tabWidget->tabText(0), "Decoder");
    EXPECT_EQ(window.tabWidget->tabText(1), "Encoder");
    // A border radius of 77px on a button at least 155 pixels wide (155 / 2 = 77.5) makes the play
    // button round.
    EXPECT_EQ(window.mPlay->styleSheet(),
              "QToolButton\n{\n    background-color: white;\n    border: 2px solid gray;\n"
              "    color: black;\n    border-radius: 77px;\n}\n\nQToolButton:hover\n{\n"
              "\tborder: 2px solid  rgb(0, 120, 215);\n}\n\nQToolButton:pressed\n{\n"
              "\tborder: 2px solid blue;\n}");
    EXPECT_EQ(window.mPlay->minimumSize(), QSize(155, 155));
    EXPECT_EQ(window.mPlay->iconSize(), QSize(125, 125));
    EXPECT_EQ(window.mPlay->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(window.mPlayLabel->text(), "Click to Start");
    EXPECT_EQ(window.mCountLabelDesk->text(), "WM Count");
    EXPECT_EQ(window.mAverageLabelDesc->text(), "WM Detection Time (seconds)");
    EXPECT_EQ(window.mEncodeAnotherButton->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(window.mEncodeAnotherButton->arrowType(), Qt::RightArrow);
    EXPECT_TRUE(window.mStopFileDecoding->isDefault());
    EXPECT_TRUE(window.mStopFileEncoding->isDefault());
}

// Both Detected lists share the decoding progress bar.
TEST(MainWindowFormTest, ClearButtonsEmptyTheirListAndProgress) {
    MainWindow window;
    const struct {
        QPushButton* button;
        QListWidget* list;
        QProgressBar* bar;
    } rows[] = {
        {window.mClearLeftCacheButton, window.mListWidgetLeft, window.mDecodingProgressBar},
        {window.mClearRightCacheButton, window.mListWidgetRight, window.mDecodingProgressBar},
        {window.mClearEncodingButton, window.mListWidgetEncoding, window.mEncodingProgressBar},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button->objectName().toStdString());
        // All three lists get a line, so the test can check that each button empties only its own
        // list.
        for (QListWidget* list :
             {window.mListWidgetLeft, window.mListWidgetRight, window.mListWidgetEncoding})
            list->addItem("line");
        row.bar->setValue(40);
        row.button->click();
        EXPECT_EQ(row.list->count(), 0);
        // QProgressBar::reset leaves the value one below minimum, so this tells a reset apart from
        // a set to 0.
        EXPECT_EQ(row.bar->value(), row.bar->minimum() - 1);  // reset()
        for (QListWidget* other :
             {window.mListWidgetLeft, window.mListWidgetRight, window.mListWidgetEncoding}) {
            if (other != row.list) {
                EXPECT_EQ(other->count(), 1);
            }
        }
        // All lists are emptied again, so the next row starts from the same state.
        for (QListWidget* list :
             {window.mListWidgetLeft, window.mListWidgetRight, window.mListWidgetEncoding})
            list->clear();
    }
}

TEST(MainWindowClassTest, AnswersItsTwoClassNamesAndListsItsSlots) {
    MainWindow window;
    // qt_metacast answers each class name with the pointer to that base.
    EXPECT_EQ(window.qt_metacast("tonvane::MainWindow"), static_cast<void*>(&window));
    // Ui::MainWindow is one of several bases, so its pointer can differ from the window's; the
    // static_cast gives the expected address.
    EXPECT_EQ(window.qt_metacast("Ui::MainWindow"),
              static_cast<void*>(static_cast<Ui::MainWindow*>(&window)));
    EXPECT_EQ(window.qt_metacast("QMainWindow"),
              static_cast<void*>(static_cast<QMainWindow*>(&window)));
    // An unknown class name yields null.
    EXPECT_EQ(window.qt_metacast("Unknown"), nullptr);

    const QMetaObject* meta = window.metaObject();
    // Subtracting the offset counts only the methods this class declares itself, leaving out those
    // inherited from QMainWindow.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 5);
    const struct {
        const char* name;
        QList<QByteArray> parameters;
        const char* result;
    } expected[] = {
        {"StartEncoding", {"is_file"}, "void"},
        {"StartProcessingStream", {}, "void"},
        {"StartProcessingFile", {}, "void"},
        {"StopProcessingFile", {}, "bool"},
        {"GetDecodingInfo", {"stream_id", "is_mic"}, "tonvane::DecodingInfo"},
    };
    // The meta-object lists the slots in declaration order, which this table follows.
    for (int i = 0; i < 5; ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(method.name(), expected[i].name);
        EXPECT_EQ(method.methodType(), QMetaMethod::Slot);
        EXPECT_EQ(method.access(), QMetaMethod::Public);
        EXPECT_EQ(method.parameterNames(), expected[i].parameters);
        EXPECT_STREQ(method.typeName(), expected[i].result);
    }
}

// The slots need no registered types, the result lands only where the caller asks.
TEST(MainWindowClassTest, BuildsADecodingRequestThroughTheMetaObject) {
    MainWindow window;
    DecodingInfo request;
    // A direct connection runs the slot at once in the calling thread, so request is filled when
    // invokeMethod returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "GetDecodingInfo", Qt::DirectConnection,
                                          Q_RETURN_ARG(tonvane::DecodingInfo, request),
                                          Q_ARG(std::wstring, std::wstring(L"in.wav")),
                                          Q_ARG(bool, false)));
    EXPECT_EQ(request.streamId, L"in.wav");
    // A source that is not a microphone is taken as a file.
    EXPECT_TRUE(request.isFile);
    EXPECT_EQ(request.context, &window);
    EXPECT_NE(request.progressCallback, nullptr);
    // Without Q_RETURN_ARG the result is dropped, yet the call still succeeds.
    EXPECT_TRUE(QMetaObject::invokeMethod(&window, "GetDecodingInfo", Qt::DirectConnection,
                                          Q_ARG(std::wstring, std::wstring(L"mic")),
                                          Q_ARG(bool, true)));
}

}  // namespace
}  // namespace tonvane::test
