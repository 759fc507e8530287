// ConfigureWindow: turns the bare form into the working window once the settings record
// and the display profile are known, and the small handlers it connects.

#include "gui/main/MainWindow.h"

#include "gui/about/AboutWindow.h"
#include "gui/encoder/EncoderWindow.h"
#include "gui/main/LiveWindows.h"
#include "gui/main/PlayFrames.h"
#include "gui/main/ReportLineDelegate.h"
#include "gui/main/RequestChecks.h"
#include "service/controller/ProcessingController.h"

#include <QActionGroup>
#include <QListWidget>
#include <QMenu>
#include <QMetaObject>

#include <utility>

namespace tonvane {

namespace {

QString& PlayStyleStore() {
    static QString kept;
    return kept;
}

// Shown in a menu, "&" marks a mnemonic; a device name shows as it is.
QString MenuText(QString name) { return name.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace

const QString& MainWindow::KeptPlayButtonStyle() { return PlayStyleStore(); }

void MainWindow::ConfigureWindow(const CloudSettings& cloud, const UserInterface& ui) {
    mCloudSettings = cloud;
    mUserInterface = ui;
    // From here on the state listener and other threads may post to the window.
    RegisterLiveWindow(this);

    SetStatisticsVisible(false);
    mDecodingProgressLayout->hide();
    mAdvancedInfoLabel->hide();

    connect(mAverageLabelButton, &QPushButton::clicked, [this] { OnResetStatistics(); });
    connect(mStopFileDecoding, &QPushButton::clicked, this, &MainWindow::StartProcessingStream);
    connect(mStopFileEncoding, &QPushButton::clicked, this, &MainWindow::StopProcessingFile);

    // The form's sheet is kept once per process. The styled sheet is applied at once: the
    // window lives on this thread, so the automatic connection is a direct call.
    static const bool kept = [this] {
        PlayStyleStore() = mPlay->styleSheet();
        return true;
    }();
    (void)kept;
    QMetaObject::invokeMethod(this, [this] { ApplyPlayButtonStyle(); }, Qt::AutoConnection);

    mPlay->setToolButtonStyle(Qt::ToolButtonIconOnly);
    InitPlayDebounce();
    connect(mPlay, &QToolButton::clicked, [this] { OnPlayClicked(); });

    const std::vector<QString> devices = mInputDevicesListing.get();

    mSelectWAVFile->setCheckable(true);
    connect(mSelectWAVFile, &QAction::triggered, this, &MainWindow::StartProcessingFile);

    // The encoder window does not exist yet: the handlers look it up when they run.
    connect(mSelectFileToEncode, &QAction::triggered, [this] { OpenFileEncoder(); });
    connect(mEncodeAnotherButton, &QToolButton::clicked, [this] { OpenFileEncoder(); });

    mAboutWindow = new AboutWindow(this);
    connect(mActionAbout, &QAction::triggered, [this] { OpenAbout(); });

    for (const QString& name : devices) {
        QAction* entry = mSelectASource->addAction(MenuText(name));
        entry->setData(name);
        entry->setCheckable(true);
        connect(entry, &QAction::triggered, this, &MainWindow::StopProcessingFile);
    }
    if (mSelectASource->actions().size() > 1) mSelectASource->actions().at(1)->setChecked(true);

    // Both refresh the title and details line through the first payload entry, without
    // checking it.
    QAction* refreshEntry = mMenuDecoder->actions().first();
    connect(mMenuShowAdvancedSettings, &QAction::triggered, refreshEntry, &QAction::triggered);
    connect(mUseMinimal, &QAction::triggered, refreshEntry, &QAction::triggered);

    const CloudSettings& cs = mCloudSettings;
    const auto always = [](unsigned int) { return true; };
    const auto incorrect = [] { return QStringLiteral("Incorrect Value"); };
    const auto notNegative = [] { return QStringLiteral("Make sure the value is greater or equal 0"); };
    AddIntegerSetting(mUseKey, mMenuDecoder, cs.key, "Decode/Encode Key", "Enter a signature key:",
                      incorrect, always);
    AddDoubleSetting(mUsePValue, mMenuDecoder, cs.pvalue, "P-Value filter", "Enter a P-Value:",
                     UnitIntervalMessage, IsUnitInterval);
    AddIntegerSetting(mSetEncodingFrequency, mMenuDecoder, cs.encodingFrequency,
                      "Encoding Frequency", "Enter an encoding frequency:", incorrect, always);
    AddIntegerSetting(mSetEncodingDuration, mMenuDecoder, cs.encodingDuration,
                      "Encoding Duration", "Enter an encoding duration:", incorrect, always);
    AddIntegerSetting(mSetEncodingStart, mMenuDecoder, cs.encodingStart, "Encoding Start",
                      "Enter an encoding start:", incorrect, always);
    mMenuAntiReverberationFilter->setChecked(cs.antiReverberationFilter);
    mMenuEncoderSaveSampleRate->setChecked(cs.encoderSaveOriginalSampleRate);
    mMenuTransientFilter->setChecked(cs.transientFilter);
    AddDoubleSetting(mMenuTransientFilter, mMenuDecoder, cs.transientFilterLimit,
                     "Transient Filter", "Enter a transient filter limit:", UnitIntervalMessage,
                     IsUnitInterval);
    AddDoubleSetting(mMenuWatermarkAlpha, mMenuDecoder, cs.watermarkAlpha, "Watermark Strength",
                     "Enter a watermark alpha:", WatermarkAlphaMessage, IsWatermarkAlpha);
    AddIntegerSetting(mMenuDecayTimer, mMenuDecoder, cs.decayTimer, "Decay Timer",
                      "Enter a decay timer value (ms):", notNegative, always);
    AddIntegerSetting(mMenuDecoderFactor, mMenuDecoder, cs.decoderFactor, "Decoder Factor",
                      "Enter a factor:", notNegative, always);
    AddIntegerSetting(mMenuDecoderFrameSize, mMenuDecoder, cs.decoderFrameSize,
                      "Decoder Frame Size", "Enter a frame size:", FrameSizeMessage, IsFrameSize);
    AddIntegerSetting(mMenuDecoderSampleRate, mMenuDecoder, cs.decoderSampleRate,
                      "Decoder Sample Rate", "Enter a sample rate:", SampleRateMessage,
                      IsSampleRate);
    AddIntegerSetting(mMenuEncoderFrameSize, mMenuDecoder, cs.encoderFrameSize,
                      "Encoder Frame Size", "Enter a frame size:", FrameSizeMessage, IsFrameSize);
    AddIntegerSetting(mMenuEncoderSampleRate, mMenuDecoder, cs.encoderSampleRate,
                      "Encoder Sample Rate", "Enter a sample rate:", SampleRateMessage,
                      IsSampleRate);
    // The band limits are read when the value is tested, so each row sees the other's
    // current value and the current encoder rate.
    const auto end = [this] { return mMenuBandwidthEnd->data().toUInt(); };
    const auto start = [this] { return mMenuBandwidthStart->data().toUInt(); };
    const auto rate = [this] { return mMenuEncoderSampleRate->data().toUInt(); };
    AddIntegerSetting(
        mMenuBandwidthStart, mMenuDecoder, cs.bandwidth[0], "Bandwidth",
        "Enter a start bandwidth value:", [end] { return BandStartMessage(end()); },
        [end](unsigned int v) { return IsBandStart(v, end()); });
    AddIntegerSetting(
        mMenuBandwidthEnd, mMenuDecoder, cs.bandwidth[1], "Bandwidth",
        "Enter an end bandwidth value:", [start, rate] { return BandEndMessage(start(), rate()); },
        [start, rate](unsigned int v) { return IsBandEnd(v, start(), rate()); });

    connect(mLeftSaveButton, &QPushButton::clicked, [this] { SaveDetectedCache(); });
    connect(mRightSaveButton, &QPushButton::clicked, [this] { SaveProcessingCache(); });
    connect(mEncodingSaveButton, &QPushButton::clicked, [this] { SaveEncodingCache(); });

    AddChoiceGroup(mDecoderPayloadGroup, mMenuDecoder);
    AddChoiceGroup(mEncoderPayloadGroup, mMenuEncoder);
    AddChoiceGroup(mDecoderReportGroup, mDecoderReport);
    AddChoiceGroup(mNumberBaseGroup, mNumberBase);
    AddChoiceGroup(mSchemeGroup, mMenuScheme);
    AddChoiceGroup(mCrcGroup, mMenuCRC);

    // Online, then manual: the window starts editable, holding the document's values.
    connect(mUseOnlineSettings, &QAction::triggered, mUseOnlineSettings,
            [this] { ApplyOnlineSettings(); }, Qt::DirectConnection);
    mUseOnlineSettings->trigger();
    mUseOnlineSettings->trigger();

    mEncoderWindow = new EncoderWindow(this);
    connect(mEncoderWindow, &EncoderWindow::Validated, this, &MainWindow::StartEncoding);

    // The job thread reads a copy of the report choice, kept in step from here on.
    for (QAction* entry : mDecoderReport->actions())
        connect(entry, &QAction::toggled, this, [this] { RefreshReportChoices(); });
    RefreshReportChoices();
    // The parts of a report line stand in columns, and a line goes on in further rows
    // where the list is too narrow for it.
    for (QListWidget* list : {mListWidgetLeft, mListWidgetRight, mListWidgetEncoding})
        new ReportLineDelegate(list);

    // mRunning is still true from construction, so this takes the stop path: idle.
    StartProcessingStream();

    ProcessingController::Instance().AddStateListener(&MainWindow::OnProcessingStatus);

    PlayFrameImages frames = mPlayFramesDecoding.get();
    mLowFrames.reserve(kPlayFrameCount);
    mHighFrames.reserve(kPlayFrameCount);
    for (int i = 0; i < kPlayFrameCount; ++i) {
        mLowFrames.push_back(ToPlayFramePixmap(std::move(frames.low[i])));
        mHighFrames.push_back(ToPlayFramePixmap(std::move(frames.high[i])));
    }

    StartPlayAnimation();
}

void MainWindow::SetStatisticsVisible(bool visible) {
    for (QWidget* widget : {static_cast<QWidget*>(mAverageLabel),
                            static_cast<QWidget*>(mAverageLabelDesc),
                            static_cast<QWidget*>(mAverageLabelButton),
                            static_cast<QWidget*>(mDummy), static_cast<QWidget*>(mCountLabel),
                            static_cast<QWidget*>(mCountLabelDesk)})
        widget->setVisible(visible);
}

void MainWindow::AddChoiceGroup(QActionGroup*& group, QMenu* menu) {
    const QList<QAction*> entries = menu->actions();
    for (QAction* entry : entries)
        connect(entry, &QAction::triggered, [this] { UpdateDetailsLine(); });
    group = new QActionGroup(this);
    group->setExclusive(true);
    for (QAction* entry : entries) group->addAction(entry);
}

void MainWindow::OnResetStatistics() {
    mAverageLabel->setText(QStringLiteral("0"));
    mCountLabel->setText(QStringLiteral("0"));
    mDetectionRateMeter.Reset();
}

void MainWindow::OpenAbout() { mAboutWindow->ShowAbout(); }

}  // namespace tonvane
