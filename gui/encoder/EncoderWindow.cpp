/*
 * Collects the inputs and outputs of encoding jobs. In file mode, each page of the tab widget
 * holds one input WAV and its output path, and the last page is an "add" page that creates a new
 * closable tab when clicked. In real-time mode, a single tab holds the device choices instead.
 * CleanAllInputs resets the window for either mode. Device names are listed on a worker thread and
 * posted back. They are applied only if they match the latest request, counted by mListingWanted.
 * Code base, payload size, profile and cloud settings all come from the main window, which is also
 * the parent.
 */
#include "gui/encoder/EncoderWindow.h"

#include "gui/encoder/DropWidgets.h"
#include "gui/encoder/InputOutputWidget.h"
#include "gui/main/InputDevices.h"
#include "gui/main/LiveWindows.h"
#include "gui/main/MainWindow.h"
#include "ui_EncoderWindow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>

namespace tonvane {
namespace {

const char* const kSaveToDisk = "Save To Disk (Canonical WAVE File)";
const char* const kListingDevices = "Looking for sound devices...";
// The tab's property holding the output path the save dialog gave, which the dialog has
// already asked about replacing.
const char* const kChosenOutput = "chosenOutput";

}  // namespace

// parent has to be the MainWindow: it is cast without a check, and every getter below reads
// through mMainWindow.
EncoderWindow::EncoderWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      mUi(new Ui::EncoderWindow),
      mMainWindow(static_cast<MainWindow*>(parent)) {
    mUi->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    connect(mUi->mOK, &QPushButton::clicked, this, &EncoderWindow::Validate);
    connect(mUi->mClean, &QPushButton::clicked, this, [this] { OnClearAll(); });
    connect(mUi->mInputOutputWidget, &QDragWidget::DropGrid, this,
            [this](const std::vector<QString>& paths) { OnWavFilesDropped(paths); });
    connect(mUi->mInputOutputTab, &QTabWidget::tabBarClicked, this,
            [this](int index) { OnTabBarClicked(index); });
    mUi->mInputOutputWidget->SetExtension(".wav");
    // AddTab treats the current last page as the add page, so the form must already hold that page
    // when this first tab is added.
    AddTab(false);
    RegisterLiveWindow(this);
}

EncoderWindow::~EncoderWindow() {
    // A listing still running posts nothing from here on; mListing waits for it.
    UnregisterLiveWindow(this);
    delete mUi;
}

int EncoderWindow::GetPayloadSize() const {
    return static_cast<int>(mMainWindow->GetEncoderPayloadSize());
}
int EncoderWindow::GetCodeBase() const { return mMainWindow->GetCodeNumberBase(); }
unsigned int EncoderWindow::GetKey() const { return mMainWindow->GetSignatureKey(); }

InputOutputWidget* EncoderWindow::TabAt(int index) const {
    return qobject_cast<InputOutputWidget*>(mUi->mInputOutputTab->widget(index));
}

int EncoderWindow::MinIntervalNow() const {
    return MinInterval(mMainWindow->GetSelectedScheme(), GetPayloadSize());
}

// Resets the window to one fresh tab. It removes every page except the last one (the add page),
// adds one non-closable tab, clears that tab's fields and shows only the rows of the chosen mode.
void EncoderWindow::CleanAllInputs(EncoderType type) {
    mCodeLists.clear();
    mScheduleKinds.clear();
    mInputFiles.clear();
    mOutputFiles.clear();
    mInputDeviceName.clear();
    mOutputDeviceName.clear();

    QTabWidget* tabs = mUi->mInputOutputTab;
    // While at least two pages remain, page 0 is never the add page, which always stays last.
    while (tabs->count() >= 2) {
        QWidget* page = tabs->widget(0);
        tabs->removeTab(0);
        page->deleteLater();
    }
    AddTab(false);

    InputOutputWidget* tab = TabAt(0);
    for (QLineEdit* field : {static_cast<QLineEdit*>(tab->mInputEdit),
                             static_cast<QLineEdit*>(tab->mOutputEdit), tab->mIPWatermarkCodes,
                             tab->mTimings, tab->mSingleWatermark, tab->mStartCode, tab->mEndCode,
                             tab->mInterval, tab->mEECodeID, tab->mTimingCodeRangeStart,
                             tab->mTimingCodeRangeEnd})
        field->clear();
    tabs->setCurrentIndex(0);

    const bool files = type == FileEncoder;
    tab->mCentralGridInput->setVisible(files);
    tab->mCentralGridOutput->setVisible(files);
    tab->mCentralGridRealtime->setVisible(!files);
    // A listing still running was asked for by an earlier opening.
    ++mListingWanted;
    mListingTab = nullptr;
    mUi->mOK->setEnabled(true);
    if (!files) {
        // With a single tab left, page 1 is the add page; hiding it keeps real-time mode to one
        // tab.
        tabs->setTabVisible(1, false);
        tabs->setTabText(0, "Real Time Encoding");
        ListDevices(tab);
    }
    tab->tabWidget->setCurrentIndex(0);
}

void EncoderWindow::ListDevices(InputOutputWidget* tab) {
    // Devices come and go (a headset plugged in, a sound server restarted), so each
    // opening lists them again; that takes too long for the GUI thread. Until the lists
    // arrive the tab says so, and OK, which would start a job on a device nobody chose,
    // waits with it.
    for (QComboBox* combo : {tab->mInputDeviceSelect, tab->mOutputDeviceSelect}) {
        combo->clear();
        combo->addItem(kListingDevices);
        combo->setEnabled(false);
    }
    mUi->mOK->setEnabled(false);
    mListingTab = tab;
    // Only one listing runs at a time. A running listing sees the raised count when it arrives and
    // starts over.
    if (!mListingRuns) StartListing();
}

void EncoderWindow::StartListing() {
    mListingRuns = true;
    // The listing before has posted its lists, its last step, so this waits for nothing.
    mListing = std::async(std::launch::async, [this, generation = mListingWanted] {
        DeviceLists lists;
        try {
            lists.inputs = InputDeviceNames();
            lists.outputs = OutputDeviceNames();
        } catch (...) {
            // Nothing listed: the tab offers saving to disk alone.
        }
        // Widgets are touched only in OnDevicesListed, which runs on the window's thread; the
        // lists are copied into the posted call.
        PostToWindow(this, [this, generation, lists] { OnDevicesListed(generation, lists); });
    });
}

// For example, a listing started at count 3 that arrives after a reopening raised the count to 4
// is not applied and starts again. mListingRuns is cleared first so that StartListing may run.
void EncoderWindow::OnDevicesListed(int generation, const DeviceLists& lists) {
    mListingRuns = false;
    InputOutputWidget* tab = mListingTab;
    if (!tab) return;
    // The window was opened again while this listing ran: list for that opening.
    if (generation != mListingWanted) {
        StartListing();
        return;
    }
    mListingTab = nullptr;
    tab->mInputDeviceSelect->clear();
    for (const QString& name : lists.inputs) tab->mInputDeviceSelect->addItem(name);
    tab->mOutputDeviceSelect->clear();
    for (const QString& name : lists.outputs) tab->mOutputDeviceSelect->addItem(name);
    // "Save To Disk" is always the last item; OnOutputDeviceChanged shows the output row for the
    // last index only.
    tab->mOutputDeviceSelect->addItem(kSaveToDisk);
    tab->mInputDeviceSelect->setEnabled(true);
    tab->mOutputDeviceSelect->setEnabled(true);
    connect(tab->mOutputDeviceSelect, QOverload<int>::of(&QComboBox::currentIndexChanged), tab,
            [this, tab](int index) { OnOutputDeviceChanged(tab, index); });
    // Without any output device "Save To Disk" is the first item, already selected, so
    // no change would ever show the output row: the row follows the current item now.
    OnOutputDeviceChanged(tab, tab->mOutputDeviceSelect->currentIndex());
    mUi->mOK->setEnabled(true);
}

void EncoderWindow::AddTab(bool closable) {
    QTabWidget* tabs = mUi->mInputOutputTab;
    auto* tab = new InputOutputWidget(this);
    connect(tab->mSelectInput, &QPushButton::clicked, tab, [this, tab] { OnSelectInputFile(tab); });
    connect(tab->mSelectOutput, &QPushButton::clicked, tab, [this, tab] { OnSelectOutputFile(tab); });
    connect(tab->mInputEdit, &QDragLineEdit::DropLineEdit, tab,
            [this, tab](const QString& path) { OnInputFileDropped(tab, path); });
    connect(tab->mOutputEdit, &QDragLineEdit::DropLineEdit, tab,
            [this, tab](const QString& path) { OnOutputFileDropped(tab, path); });
    tab->mCentralGridInput->show();
    tab->mCentralGridOutput->show();
    tab->mCentralGridRealtime->hide();

    // The add tab's page is taken out and put back behind the new tab, not made anew.
    const int last = tabs->count() - 1;
    QWidget* addPage = tabs->widget(last);
    tabs->removeTab(last);
    const int index = tabs->addTab(tab, "File");
    tabs->setCurrentIndex(index);
    tabs->addTab(addPage, QIcon(":/icon/add.png"), QString());

    InitTab(tab);

    // The close button is a child of the tab and is deleted with it. OnCloseTab finds the tab by
    // its button, because indices shift as tabs close.
    if (closable) {
        auto* button = new QToolButton(tab);
        button->setStyleSheet("QToolButton { background-color: transparent; border: 0px; }");
        button->setIcon(QIcon(":/icon/close.png"));
        button->setIconSize(QSize(12, 12));
        tabs->tabBar()->setTabButton(index, QTabBar::RightSide, button);
        connect(button, &QToolButton::clicked, this, [this, button] { OnCloseTab(button); });
    }
}

// Fills placeholders in the new tab's form texts with arg(), so it has to run exactly once per new
// tab.
void EncoderWindow::InitTab(InputOutputWidget* tab) {
    const int base = GetCodeBase();
    const int payload = GetPayloadSize();
    const int minInterval = MinIntervalNow();
    const UserInterface& profile = mMainWindow->GetUserInterface();
    const CloudSettings& cloud = mMainWindow->GetCloudSettings();

    QString codes, times;
    // With base 16 and minInterval 5 this gives codes "aa bb cc " and times "5 10 15 ".
    for (int i = 0; i < 3; ++i) {
        codes += QString::number(170 + 17 * i, base) + ' ';
        times += QString::number(minInterval * (i + 1)) + ' ';
    }
    tab->mLabelIPAbout->setText(tab->mLabelIPAbout->text().arg(codes, times));

    const QString label = QString::fromStdString(profile.eventEngineLabel);
    const int eventPage = tab->tabWidget->indexOf(tab->mEventEngine);
    tab->tabWidget->setTabText(eventPage, tab->tabWidget->tabText(eventPage).arg(label));
    tab->mEELabelAbout->setText(tab->mEELabelAbout->text().arg(label));

    // The timing range hints are shown only when the cloud settings were made for the current
    // payload size.
    if (static_cast<unsigned>(payload) == cloud.payload) {
        tab->mTimingCodeRangeStart->setPlaceholderText(QString::number(cloud.timingCodeRangeStart, base));
        tab->mTimingCodeRangeEnd->setPlaceholderText(QString::number(cloud.timingCodeRangeStop, base));
    } else {
        tab->mTimingCodeRangeStart->setPlaceholderText(QString());
        tab->mTimingCodeRangeEnd->setPlaceholderText(QString());
    }

    tab->mSingleWatermark->setVisible(!profile.codeSelectionDropDown);
    tab->mSingleWatermarkMapped->setVisible(profile.codeSelectionDropDown);
    if (profile.codeSelectionDropDown) {
        // Stored as uint so that the value reads back exactly.
        if (profile.useCodeMapping) {
            // Only pairs that have both a name and a code are added: 10 codes and 8 names give 8
            // items.
            const std::size_t n = std::min(cloud.codeIdRange.size(), profile.codeMapping.size());
            for (std::size_t i = 0; i < n; ++i)
                tab->mSingleWatermarkMapped->addItem(QString::fromStdString(profile.codeMapping[i]),
                                                     QVariant(uint(cloud.codeIdRange[i])));
        } else {
            for (const std::uint32_t code : cloud.codeIdRange)
                tab->mSingleWatermarkMapped->addItem(QString::number(code), QVariant(uint(code)));
        }
    }

    tab->mEndCode->setPlaceholderText(QString::number(HighestCode(payload), base));
}

InsertionMode EncoderWindow::GetInsertionMode(InputOutputWidget* tab, int pageIndex) const {
    // By the page itself, not its title: the event-engine title comes from the profile and
    // may equal another page's title. An index without a page gives the first mode.
    const QWidget* page = tab->tabWidget->widget(pageIndex);
    if (page == tab->mSingle) return InsertionMode::Single;
    if (page == tab->mSequence) return InsertionMode::Sequence;
    if (page == tab->mEventEngine) return InsertionMode::EventEngine;
    return InsertionMode::InsertionPoints;
}

InsertionMode EncoderWindow::GetCurrentInsertionMode(int tabIndex) const {
    InputOutputWidget* tab = TabAt(tabIndex);
    return GetInsertionMode(tab, tab->tabWidget->currentIndex());
}

// With payload 32, "song.wav" gives "song encoded[32].wav", "song.WAV" gives "song
// encoded[32].WAV", and "song" gives "song encoded[32].wav".
QString EncoderWindow::DerivedOutputName(const QString& input) const {
    const QString mark = QString(" encoded[%0]").arg(mMainWindow->GetEncoderPayloadSize());
    if (input.endsWith(".wav", Qt::CaseInsensitive)) {
        QString output = input;
        return output.insert(input.size() - 4, mark);
    }
    return input + mark + ".wav";
}

void EncoderWindow::OnClearAll() {
    // The explicit hide flag: isVisible() is false whenever tab 0 is not the current page.
    const bool files = !TabAt(0)->mCentralGridInput->isHidden() || mUi->mInputOutputTab->count() >= 3;
    CleanAllInputs(files ? FileEncoder : RealTimeEncoder);
}

void EncoderWindow::OnWavFilesDropped(const std::vector<QString>& paths) {
    // The real-time layout has one tab with a device row; files dropped there would fill
    // its hidden file fields.
    if (!TabAt(0)->mCentralGridRealtime->isHidden()) return;
    QTabWidget* tabs = mUi->mInputOutputTab;
    for (const QString& path : paths) {
        InputOutputWidget* target = nullptr;
        // Reuses the first tab whose input and output are both empty, skipping the add page.
        // Otherwise it adds a closable tab, which lands just before the add page.
        for (int i = 0; i + 1 < tabs->count() && !target; ++i) {
            InputOutputWidget* tab = TabAt(i);
            if (tab->mInputEdit->text().isEmpty() && tab->mOutputEdit->text().isEmpty())
                target = tab;
        }
        if (!target) {
            AddTab(true);
            target = TabAt(tabs->count() - 2);
        }
        // Emitting the line edit's own signal sends the path through OnInputFileDropped, which
        // also derives the output name. No suffix check is needed here, because QDragWidget
        // already checked it.
        emit target->mInputEdit->DropLineEdit(path);
    }
}

void EncoderWindow::OnTabBarClicked(int index) {
    // Only a click on the last page, the add page, creates a tab.
    if (index == mUi->mInputOutputTab->count() - 1) AddTab(true);
}

void EncoderWindow::OnSelectInputFile(InputOutputWidget* tab) {
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "*.wav");
    if (path.isEmpty()) return;
    tab->mInputEdit->setText(path);
    tab->mOutputEdit->setText(DerivedOutputName(path));
}

void EncoderWindow::OnSelectOutputFile(InputOutputWidget* tab) {
    const QString path = QFileDialog::getSaveFileName(this, QString(), QString(), "*.wav");
    if (path.isEmpty()) return;
    tab->mOutputEdit->setText(path);
    // Remembers the path the save dialog already confirmed, so ReplacingAccepted does not ask
    // about it again. A path typed, dropped or derived later is still asked about if it exists.
    tab->setProperty(kChosenOutput, path);
}

void EncoderWindow::OnInputFileDropped(InputOutputWidget* tab, const QString& path) {
    tab->mInputEdit->setText(path);
    tab->mOutputEdit->setText(DerivedOutputName(path));
}

void EncoderWindow::OnOutputFileDropped(InputOutputWidget* tab, const QString& path) {
    tab->mOutputEdit->setText(path);
}

// A path left in the edit while the row was hidden is cleared, so a newly shown row starts empty.
// The row is visible only for the last item, "Save To Disk".
void EncoderWindow::OnOutputDeviceChanged(InputOutputWidget* tab, int index) {
    if (tab->mCentralGridOutput->isHidden()) tab->mOutputEdit->clear();
    tab->mCentralGridOutput->setVisible(index == tab->mOutputDeviceSelect->count() - 1);
}

// Asks once about every existing output file not already confirmed by the save dialog. In
// real-time mode, a tab writing to a device is skipped. The default answer is No.
bool EncoderWindow::ReplacingAccepted() {
    QTabWidget* tabs = mUi->mInputOutputTab;
    // Page 1 is visible only in file mode; CleanAllInputs hides it for real-time encoding.
    const bool isFile = tabs->isTabVisible(1);
    QStringList existing;
    for (int i = 0; i + 1 < tabs->count(); ++i) {
        const InputOutputWidget* tab = TabAt(i);
        if (!isFile && tab->mCentralGridOutput->isHidden()) continue;
        const QString output = tab->mOutputEdit->text();
        if (output == tab->property(kChosenOutput).toString()) continue;
        if (QFileInfo::exists(output)) existing << output;
    }
    if (existing.isEmpty()) return true;
    const QString text =
        existing.size() == 1
            ? QString("%0 already exists. Do you want to replace it?").arg(existing.front())
            : QString("These files already exist:\n%0\nDo you want to replace them?")
                  .arg(existing.join('\n'));
    return QMessageBox::question(this, "Replace Confirmation", text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// The first tab is added without a close button, so a matching i is at least 1 and i - 1 selects
// the tab before the closed one.
void EncoderWindow::OnCloseTab(QToolButton* button) {
    QTabWidget* tabs = mUi->mInputOutputTab;
    if (tabs->count() < 2) return;
    for (int i = 0; i + 1 < tabs->count(); ++i) {
        if (tabs->tabBar()->tabButton(i, QTabBar::RightSide) != button) continue;
        QWidget* page = tabs->widget(i);
        tabs->removeTab(i);
        tabs->setCurrentIndex(i - 1);
        page->deleteLater();
        return;
    }
}

}  // namespace tonvane
