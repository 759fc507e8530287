#include "gui/main/RequestChecks.h"

#include "engine/scheme0/Scheme0Engine.h"
#include "engine/scheme1/Scheme1.h"

#include <QMessageBox>

#include <algorithm>
#include <cstdint>

namespace tonvane {

bool IsFrameSize(unsigned int value) { return value != 0 && (value & (value - 1)) == 0; }

bool IsSampleRate(unsigned int value) { return value != 0; }

// Written as two true comparisons so that NaN fails both.
bool IsUnitInterval(double value) { return value >= 0.0 && value <= 1.0; }

bool IsWatermarkAlpha(double value) { return value >= 0.0 && value <= 30.0; }

bool IsBandStart(unsigned int value, unsigned int end) { return 0 < value && value < end; }

bool IsBandEnd(unsigned int value, unsigned int start, unsigned int rate) {
    return start < value && value < rate / 2;
}

QString FrameSizeMessage() {
    return QStringLiteral("Make sure the value is greater than 0 and it's a power of 2");
}

QString SampleRateMessage() { return QStringLiteral("Make sure the value is greater than 0"); }

QString UnitIntervalMessage() { return QStringLiteral("Make sure the value is between 0 and 1"); }

QString WatermarkAlphaMessage() {
    return QStringLiteral("Make sure the value is between 0 and 30");
}

QString BandStartMessage(unsigned int end) {
    return QStringLiteral("Make sure the value is greater than 0 and less than %0").arg(end);
}

QString BandEndMessage(unsigned int start, unsigned int rate) {
    return QStringLiteral("Make sure the value is greater than %0 and less than %1")
        .arg(start)
        .arg(rate / 2);
}

namespace {

template <typename T>
QString Refusal(const char* setting, T value, const QString& rule) {
    return QStringLiteral("%1 = %2\n%3").arg(QLatin1String(setting)).arg(value).arg(rule);
}

// The checks both kinds of request share: frame size, working rate and, for the scheme whose
// engines work in that band (TVT2; TVT1's engines never read it), the band at that rate.
QString CheckFrameRateBand(const char* frameName, unsigned int frameSize, const char* rateName,
                           unsigned int rate, int scheme, unsigned int start, unsigned int end) {
    if (!IsFrameSize(frameSize)) return Refusal(frameName, frameSize, FrameSizeMessage());
    if (!IsSampleRate(rate)) return Refusal(rateName, rate, SampleRateMessage());
    if (scheme != 1) return {};
    if (!IsBandStart(start, end))
        return Refusal("Start Bandwidth Value", start, BandStartMessage(end));
    if (!IsBandEnd(end, start, rate))
        return Refusal("End Bandwidth Value", end, BandEndMessage(start, rate));
    return {};
}

}  // namespace

QString CheckJobSettings(const DecodingInfo& request) {
    if (!IsUnitInterval(request.pvalue))
        return Refusal("P-Value", request.pvalue, UnitIntervalMessage());
    return CheckFrameRateBand("Decoder Frame Size", request.frameSize, "Decoder Sample Rate",
                              request.sampleRate, request.scheme, request.bandwidthStart,
                              request.bandwidthEnd);
}

// What the encoder of each scheme takes beyond the checks above: TVT1 its working rates,
// TVT2 its frame sizes, and a strength above the one at which each marks nothing.
QString CheckEncoderSettings(const EncodingInfo& request) {
    const bool tvt2 = IsScheme1(request.scheme);
    const QString scheme = tvt2 ? QStringLiteral("TVT2") : QStringLiteral("TVT1");
    if (tvt2 && (request.frameSize < static_cast<unsigned int>(scheme1::kMinFrameSize) ||
                 request.frameSize > static_cast<unsigned int>(scheme1::kMaxFrameSize)))
        return Refusal("Encoder Frame Size", request.frameSize,
                       QStringLiteral("Make sure the value is a power of 2 between %0 and %1 for %2")
                           .arg(scheme1::kMinFrameSize)
                           .arg(scheme1::kMaxFrameSize)
                           .arg(scheme));
    if (!tvt2 && !Scheme0RateUsable(static_cast<std::int32_t>(
                     std::min<unsigned int>(request.sampleRate, INT32_MAX)),
                                    kScheme0MinEncoderRate))
        return Refusal("Encoder Sample Rate", request.sampleRate,
                       QStringLiteral("Make sure the value is between %0 and %1 for %2")
                           .arg(kScheme0MinEncoderRate)
                           .arg(kScheme0MaxRate)
                           .arg(scheme));
    const int least = tvt2 ? 0 : 1;
    if (!(request.watermarkAlpha > least))
        return Refusal("Watermark Alpha", request.watermarkAlpha,
                       QStringLiteral("Make sure the value is greater than %0 for %1")
                           .arg(least)
                           .arg(scheme));
    return {};
}

QString CheckJobSettings(const EncodingInfo& request) {
    QString problem =
        CheckFrameRateBand("Encoder Frame Size", request.frameSize, "Encoder Sample Rate",
                           request.sampleRate, request.scheme, request.bandwidthStart,
                           request.bandwidthEnd);
    if (!problem.isEmpty()) return problem;
    if (!IsWatermarkAlpha(request.watermarkAlpha))
        return Refusal("Watermark Alpha", request.watermarkAlpha, WatermarkAlphaMessage());
    problem = CheckEncoderSettings(request);
    if (!problem.isEmpty()) return problem;
    if (request.transientFilter && !IsUnitInterval(request.transientFilterLimit))
        return Refusal("Transient Filter", request.transientFilterLimit, UnitIntervalMessage());
    return {};
}

void ShowIncorrectValue(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Incorrect Value"), text, QMessageBox::Ok);
}

namespace {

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
