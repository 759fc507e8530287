/*
 * Implements the predicates and rule texts the dialogs use, and builds the two request checks from
 * them. A check stops at the first failing setting and returns it as a SettingRefusal, so the
 * order of the steps decides which refusal is reported. An empty refusal means every checked
 * setting passed.
 */
#include "service/controller/JobSettings.h"

#include "engine/scheme0/Scheme0Engine.h"
#include "engine/scheme1/Scheme1.h"

#include <locale>
#include <sstream>

namespace tonvane {

// value & (value - 1) clears the lowest set bit, so it is 0 only when one bit is set: 1024 & 1023
// is 0, but 1000 & 999 is 992. The value 1 passes.
bool IsFrameSize(unsigned int value) { return value != 0 && (value & (value - 1)) == 0; }

bool IsSampleRate(unsigned int value) { return value != 0; }

// Written as two true comparisons so that NaN fails both.
bool IsUnitInterval(double value) { return value >= 0.0 && value <= 1.0; }

bool IsWatermarkAlpha(double value) { return value >= 0.0 && value <= 30.0; }

bool IsBandStart(unsigned int value, unsigned int end) { return 0 < value && value < end; }

// rate / 2 is integer division and the bound is strict. At 44100 Hz the half is 22050, so an end
// of 22050 is refused and 22049 is the highest that passes.
bool IsBandEnd(unsigned int value, unsigned int start, unsigned int rate) {
    return start < value && value < rate / 2;
}

std::string FrameSizeRule() { return "Make sure the value is greater than 0 and it's a power of 2"; }

std::string SampleRateRule() { return "Make sure the value is greater than 0"; }

std::string UnitIntervalRule() { return "Make sure the value is between 0 and 1"; }

std::string WatermarkAlphaRule() { return "Make sure the value is between 0 and 30"; }

std::string BandStartRule(unsigned int end) {
    return "Make sure the value is greater than 0 and less than " + std::to_string(end);
}

// Built from the same start and rate / 2 as IsBandEnd, so the message states exactly the bound the
// predicate applies.
std::string BandEndRule(unsigned int start, unsigned int rate) {
    return "Make sure the value is greater than " + std::to_string(start) + " and less than " +
           std::to_string(rate / 2);
}

namespace {

// A number as the menus show it: at most six significant digits, in the C locale.
std::string Shown(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // Default stream precision, so 1234567.0 shows as "1.23457e+06"; the classic locale keeps "."
    // as the decimal point whatever the global locale is.
    text << value;
    return text.str();
}
std::string Shown(unsigned int value) { return std::to_string(value); }

template <typename T>
SettingRefusal Refusal(const char* setting, T value, std::string rule) {
    // The caller sets unset afterwards when the refusal is only a value left at 0.
    return SettingRefusal{setting, Shown(value), std::move(rule), false};
}

// The checks both kinds of request share: frame size, working rate and, for the scheme whose
// engines work in that band (TVT2; TVT1's engines never read it), the band at that rate.
SettingRefusal CheckFrameRateBand(const char* frameName, unsigned int frameSize,
                                  const char* rateName, unsigned int rate, int scheme,
                                  unsigned int start, unsigned int end) {
    if (!IsFrameSize(frameSize)) {
        SettingRefusal refusal = Refusal(frameName, frameSize, FrameSizeRule());
        // Only a frame size of 0 counts as unset; a nonzero non-power of two such as 1000 is a
        // real refusal.
        refusal.unset = frameSize == 0;
        return refusal;
    }
    if (!IsSampleRate(rate)) {
        SettingRefusal refusal = Refusal(rateName, rate, SampleRateRule());
        // IsSampleRate fails only for 0, so this refusal is always marked unset.
        refusal.unset = true;
        return refusal;
    }
    // For any other scheme the band is not read, so any start and end pass.
    if (!IsScheme1(scheme)) return {};
    // Start is judged against end before end is judged against rate. At 48000 Hz, a start of 100
    // with an end of 24000 passes here, and the end is then refused because it is not below 24000.
    if (!IsBandStart(start, end))
        return Refusal("Start Bandwidth Value", start, BandStartRule(end));
    if (!IsBandEnd(end, start, rate))
        return Refusal("End Bandwidth Value", end, BandEndRule(start, rate));
    return {};
}

// The engine's refusals of the settings the menus hold, in the menus' words: TVT1's working
// rates, TVT2's frame sizes and each one's least strength.
SettingRefusal CheckEncoderSettings(const EncodingInfo& request) {
    const bool tvt2 = IsScheme1(request.scheme);
    const std::string scheme = tvt2 ? "TVT2" : "TVT1";
    // The engine judges a record built the same way the job builds it, with the payload passed
    // separately.
    const EncoderSettingsVerdict verdict = JudgeEncoderSettings(
        request.scheme, static_cast<std::int32_t>(request.payload), EncoderParametersOf(request));
    switch (verdict.setting) {
        case EncoderSetting::FrameSize:
            // A frame-size verdict yields a refusal only for TVT2; for TVT1 it is dropped.
            if (!tvt2) return {};
            return Refusal("Encoder Frame Size", request.frameSize,
                           "Make sure the value is a power of 2 between " +
                               std::to_string(scheme1::kMinFrameSize) + " and " +
                               std::to_string(scheme1::kMaxFrameSize) + " for " + scheme);
        case EncoderSetting::SampleRate:
            if (tvt2) return {};  // a rate beyond 32 bits: the job says so
            return Refusal("Encoder Sample Rate", request.sampleRate,
                           "Make sure the value is between " +
                               std::to_string(kScheme0MinEncoderRate) + " and " +
                               std::to_string(kScheme0MaxRate) + " for " + scheme);
        case EncoderSetting::Strength:
            return Refusal("Watermark Alpha", request.watermarkAlpha,
                           "Make sure the value is greater than " +
                               Shown(verdict.leastStrength) + " for " + scheme);
        // Verdicts on other settings, and a verdict of none, yield no refusal here.
        default:
            return {};
    }
}

}  // namespace

SettingRefusal JobSettingsRefusal(const DecodingInfo& request) {
    // The p-value is checked first, so it is reported before any frame, rate or band problem.
    if (!IsUnitInterval(request.pvalue))
        return Refusal("P-Value", request.pvalue, UnitIntervalRule());
    return CheckFrameRateBand("Decoder Frame Size", request.frameSize, "Decoder Sample Rate",
                              request.sampleRate, request.scheme, request.bandwidthStart,
                              request.bandwidthEnd);
}

SettingRefusal JobSettingsRefusal(const EncodingInfo& request) {
    SettingRefusal refusal =
        CheckFrameRateBand("Encoder Frame Size", request.frameSize, "Encoder Sample Rate",
                           request.sampleRate, request.scheme, request.bandwidthStart,
                           request.bandwidthEnd);
    if (refusal.Refuses()) return refusal;
    // The general 0 to 30 bound is checked before the engine's rule, so the engine only judges a
    // strength already in that range.
    if (!IsWatermarkAlpha(request.watermarkAlpha))
        return Refusal("Watermark Alpha", request.watermarkAlpha, WatermarkAlphaRule());
    refusal = CheckEncoderSettings(request);
    if (refusal.Refuses()) return refusal;
    // The limit is checked only while the filter is on; when it is off, any value passes, NaN
    // included.
    if (request.transientFilter && !IsUnitInterval(request.transientFilterLimit))
        return Refusal("Transient Filter", request.transientFilterLimit, UnitIntervalRule());
    return {};
}

}  // namespace tonvane
