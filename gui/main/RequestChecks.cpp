/*
 * Gives the window's checks their texts and the "Incorrect Value" box. The rule texts and refusals
 * come from JobSettings as std::string and are turned into QString here. CheckJobSettings formats
 * a request's first refusal, and RefusedSettings shows that text in the box. A caller returns on
 * true before anything changes.
 */
#include "gui/main/RequestChecks.h"

#include <QMessageBox>

namespace tonvane {

QString FrameSizeMessage() { return QString::fromStdString(FrameSizeRule()); }

QString SampleRateMessage() { return QString::fromStdString(SampleRateRule()); }

QString UnitIntervalMessage() { return QString::fromStdString(UnitIntervalRule()); }

QString WatermarkAlphaMessage() { return QString::fromStdString(WatermarkAlphaRule()); }

QString BandStartMessage(unsigned int end) { return QString::fromStdString(BandStartRule(end)); }

QString BandEndMessage(unsigned int start, unsigned int rate) {
    return QString::fromStdString(BandEndRule(start, rate));
}

namespace {

// An empty result means the request passes, and RefuseIfUnusable relies on that. Otherwise the
// result is "setting = value", a line break, then the rule.
QString Text(const SettingRefusal& refusal) {
    if (!refusal.Refuses()) return {};
    return QString::fromStdString(refusal.setting + " = " + refusal.value + "\n" + refusal.rule);
}

}  // namespace

QString CheckJobSettings(const DecodingInfo& request) {
    return Text(JobSettingsRefusal(request));
}

QString CheckJobSettings(const EncodingInfo& request) {
    return Text(JobSettingsRefusal(request));
}

void ShowIncorrectValue(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Incorrect Value"), text, QMessageBox::Ok);
}

namespace {

// Both RefusedSettings overloads share this. It returns true only after the modal box has been
// closed.
template <typename Request>
bool RefuseIfUnusable(QWidget* parent, const Request& request) {
    const QString problem = CheckJobSettings(request);
    if (problem.isEmpty()) return false;
    ShowIncorrectValue(parent, problem);
    return true;
}

}  // namespace

bool RefusedSettings(QWidget* parent, const DecodingInfo& request) {
    return RefuseIfUnusable(parent, request);
}

bool RefusedSettings(QWidget* parent, const EncodingInfo& request) {
    return RefuseIfUnusable(parent, request);
}

}  // namespace tonvane
