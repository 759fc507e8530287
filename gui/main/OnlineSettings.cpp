// "Use Online Settings": in online mode the settings document's values are in force and
// their menu entries are hidden; in manual mode the entries are shown and editable.

#include "gui/main/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <string>

namespace tonvane {

namespace {

// Checks the entry and runs its handlers as a user's choice would.
void Choose(QAction* entry) {
    entry->setChecked(true);
    entry->activate(QAction::Trigger);
}

}  // namespace

void MainWindow::ApplyOnlineSettings() {
    if (mEncodeAnotherButton->actions().size() != 2) {
        // Owned by the button, so they go with the window.
        auto* fileEncoder = new QAction(QStringLiteral("File Encoder"), mEncodeAnotherButton);
        mEncodeAnotherButton->addAction(fileEncoder);
        connect(fileEncoder, &QAction::triggered, fileEncoder, [this] { OpenFileEncoder(); },
                Qt::DirectConnection);
        auto* realTimeEncoder = new QAction(QStringLiteral("Real Time Encoder"), mEncodeAnotherButton);
        mEncodeAnotherButton->addAction(realTimeEncoder);
        connect(realTimeEncoder, &QAction::triggered, realTimeEncoder,
                [this] { OpenRealTimeEncoder(); }, Qt::DirectConnection);
    }
    mEncodeAnotherButton->setPopupMode(QToolButton::MenuButtonPopup);

    mMenuShowAdvancedSettings->setEnabled(mUserInterface.showDetailsInTitleBar);

    const bool online = mUseOnlineSettings->isChecked();
    const CloudSettings& cs = mCloudSettings;

    for (QAction* entry :
         {mMenuAntiReverberationFilter, mMenuTransientFilter, mMenuWatermarkAlpha,
          mMenuDecoderFactor, mMenuDecoderFrameSize, mMenuDecoderSampleRate,
          mMenuEncoderFrameSize, mMenuEncoderSampleRate, mMenuEncoderSaveSampleRate,
          mMenuChangeBandwidth->menuAction(), mMenuDecayTimer, mMenuCRC->menuAction()})
        entry->setVisible(!online);

    // In both modes: switching either way resets the advanced values to the document's.
    mMenuAntiReverberationFilter->setChecked(cs.antiReverberationFilter);
    mMenuTransientFilter->setChecked(cs.transientFilter);
    mMenuTransientFilter->setData(QVariant::fromValue(cs.transientFilterLimit));
    mMenuWatermarkAlpha->setData(QVariant::fromValue(cs.watermarkAlpha));
    mMenuDecoderFactor->setData(QVariant::fromValue(cs.decoderFactor));
    mMenuDecoderFrameSize->setData(QVariant::fromValue(cs.decoderFrameSize));
    mMenuDecoderSampleRate->setData(QVariant::fromValue(cs.decoderSampleRate));
    mMenuEncoderFrameSize->setData(QVariant::fromValue(cs.encoderFrameSize));
    mMenuEncoderSampleRate->setData(QVariant::fromValue(cs.encoderSampleRate));
    mMenuEncoderSaveSampleRate->setChecked(cs.encoderSaveOriginalSampleRate);
    mMenuBandwidthStart->setData(QVariant::fromValue(cs.bandwidth[0]));
    mMenuBandwidthEnd->setData(QVariant::fromValue(cs.bandwidth[1]));
    mMenuDecayTimer->setData(QVariant::fromValue(cs.decayTimer));

    const bool processing = mUserInterface.displayProcessing;
    for (QWidget* widget : {static_cast<QWidget*>(mProcessingLabel),
                            static_cast<QWidget*>(mListWidgetRight),
                            static_cast<QWidget*>(mClearRightCacheButton),
                            static_cast<QWidget*>(mRightSaveButton)})
        widget->setVisible(processing);

    for (QAction* entry : {mUseKey, mUseMinimal, mUsePValue, mSetEncodingFrequency,
                           mSetEncodingDuration, mSetEncodingStart,
                           mMenuDecoder->menuAction(), mMenuEncoder->menuAction()})
        entry->setVisible(!online);
    if (!online) return;

    mUseKey->setData(QVariant::fromValue(cs.key));
    mUseMinimal->setChecked(cs.minimal);
    mUsePValue->setData(QVariant::fromValue(cs.pvalue));
    mSetEncodingFrequency->setData(QVariant::fromValue(cs.encodingFrequency));
    mSetEncodingDuration->setData(QVariant::fromValue(cs.encodingDuration));
    mSetEncodingStart->setData(QVariant::fromValue(cs.encodingStart));
    // A document value that no entry offers (a payload of 0 from an offline start, 7, a
    // CRC of 10 or more) leaves the form's choice in place; for the payload the start-up
    // tells the user (UnofferedPayloadNotice).
    // Each choice runs the title and details refresh; when none can be made, the refresh
    // still runs, so the title never stays the form's placeholder.
    bool chosen = false;
    if (QAction* entry = FindActionByValue(mDecoderPayloadGroup->actions(), cs.payload)) {
        Choose(entry);
        chosen = true;
    }
    if (QAction* entry = FindActionByValue(mEncoderPayloadGroup->actions(), cs.payload)) {
        Choose(entry);
        chosen = true;
    }
    // Entry i of the CRC menu (Off, 2, 4, 6, 8) is a CRC of 2i bits; odd lengths round down.
    const QList<QAction*> crcEntries = mMenuCRC->actions();
    if (cs.crc / 2 < static_cast<unsigned int>(crcEntries.size())) {
        Choose(crcEntries.at(cs.crc / 2));
        chosen = true;
    }
    if (!chosen) UpdateDetailsLine();
}

std::string MainWindow::UnofferedPayloadNotice() const {
    const unsigned int payload = mCloudSettings.payload;
    if (FindActionByValue(mDecoderPayloadGroup->actions(), payload) &&
        FindActionByValue(mEncoderPayloadGroup->actions(), payload))
        return {};
    // Online mode left the form's choices in place.
    const std::string decoder = std::to_string(GetDecoderPayloadSize());
    const std::string encoder = std::to_string(GetEncoderPayloadSize());
    return "its payload " + std::to_string(payload) +
           " is not a size the payload menus offer, so " +
           (decoder == encoder ? "the window uses " + decoder
                               : "the decoder uses " + decoder + " and the encoder " + encoder);
}

}  // namespace tonvane
