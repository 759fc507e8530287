// The menus are the window's settings store: the getters read them, and UpdateDetailsLine
// runs after every change of a choice or value.

#include "gui/main/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace tonvane {

namespace {

QString CheckedText(const QActionGroup* group) {
    const QAction* checked = group ? group->checkedAction() : nullptr;
    return checked ? checked->text() : QString();
}

unsigned int CheckedNumber(const QActionGroup* group) { return CheckedText(group).toUInt(); }

}  // namespace

unsigned int MainWindow::GetDecoderPayloadSize() const { return CheckedNumber(mDecoderPayloadGroup); }

unsigned int MainWindow::GetEncoderPayloadSize() const { return CheckedNumber(mEncoderPayloadGroup); }

int MainWindow::GetCodeNumberBase() const {
    return CheckedText(mNumberBaseGroup) == QLatin1String("Decimal") ? 10 : 16;
}

unsigned int MainWindow::GetSignatureKey() const { return mUseKey->data().toUInt(); }

QAction* MainWindow::CheckedDeviceEntry() const {
    // Entry 0 is "WAV File", never a device.
    const QList<QAction*> entries = mSelectASource->actions();
    for (int i = 1; i < entries.size(); ++i)
        if (entries.at(i)->isChecked()) return entries.at(i);
    return nullptr;
}

std::wstring MainWindow::GetSelectedMicrophone() const {
    // A checked WAV entry names no microphone. The data holds the name as listed; the
    // text has its "&" doubled for the menu.
    const QAction* device = CheckedDeviceEntry();
    return device ? device->data().toString().toStdWString() : std::wstring();
}

int MainWindow::GetSelectedScheme() const {
    return CheckedText(mSchemeGroup).toUtf8() == "TVT2" ? 1 : 0;
}

QAction* MainWindow::FindActionByValue(const QList<QAction*>& actions, unsigned int value) {
    for (QAction* action : actions) {
        bool ok = false;
        if (action->text().toUInt(&ok, 10) == value && ok) return action;
    }
    return nullptr;
}

DecoderSettings MainWindow::GetMenuDecoderSettings() {
    // The same reads as a live request, so the two can never disagree.
    return DecoderSettingsOf(GetDecodingInfo({}, true));
}

unsigned int MainWindow::GetCrcLength() const {
    for (const QAction* entry : mMenuCRC->actions())
        if (entry->isChecked()) return entry->text().toUInt();
    return 0;
}

bool MainWindow::IsLiveDecodingActive() const {
    // "Shown" means not hidden by the window itself, whichever tab is current.
    return !mClearLeftCacheButton->isEnabled() && !mPlayBase->isHidden() && !mPlay->isHidden() &&
           mPlay->isEnabled();
}

void MainWindow::UpdateDetailsLine() {
    SetStatisticsVisible(CheckedText(mDecoderReportGroup) != QLatin1String("Default"));

    const QString appTitle = QString::fromStdString(mUserInterface.appTitle);
    if (mUserInterface.showDetailsInTitleBar) {
        const QString r = mMenuTransientFilter->isChecked()
                              ? QStringLiteral(" TF-%0 ").arg(mMenuTransientFilter->data().toDouble())
                              : QStringLiteral(" ");
        // No user text goes into this template, so filling one marker at a time is safe.
        const QString details =
            QStringLiteral("[%0WA-%1 DF-%2 DFS-%3 DSR-%4 EFS-%5 ESR-%6 B-%7-%8 CRC-%9 DT-%10 ]")
                .arg(r)
                .arg(mMenuWatermarkAlpha->data().toDouble())
                .arg(mMenuDecoderFactor->data().toUInt())
                .arg(mMenuDecoderFrameSize->data().toUInt())
                .arg(mMenuDecoderSampleRate->data().toUInt())
                .arg(mMenuEncoderFrameSize->data().toUInt())
                .arg(mMenuEncoderSampleRate->data().toUInt())
                .arg(mMenuBandwidthStart->data().toUInt())
                .arg(mMenuBandwidthEnd->data().toUInt())
                .arg(GetCrcLength())
                .arg(mMenuDecayTimer->data().toUInt());
        mAdvancedInfoLabel->setVisible(mMenuShowAdvancedSettings->isChecked());
        mAdvancedInfoLabel->setText(details);
        // One pass, so a marker inside the profile's title stays as it is.
        const QString title =
            QStringLiteral("%0 E-%1 D-%2 K-%3 P-%4 %5 Engine %6")
                .arg(appTitle, QString::number(GetEncoderPayloadSize()),
                     QString::number(GetDecoderPayloadSize()), QString::number(GetSignatureKey()),
                     QString::number(mUsePValue->data().toDouble(), 'g', 6),
                     CheckedText(mSchemeGroup),
                     mUseMinimal->isChecked() ? QStringLiteral("Minimal") : QString());
        setWindowTitle(title);
    } else {
        setWindowTitle(appTitle);
    }

    // A live decoder takes up changed decoder values by a restart once the stopped run has
    // ended; the restart keeps the session's caches. Nothing else is ever stopped here.
    if (ChangeRestartsLiveDecoding(IsLiveDecodingActive(), mLastDecodingInfo,
                                   GetMenuDecoderSettings())) {
        DeferredActions.push_back([this] { ToggleLiveDecoding(true); });
        StartProcessingStream();
    }
}

}  // namespace tonvane
