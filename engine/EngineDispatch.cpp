/*
 * Routes engine calls by scheme number: the value 1 goes to the scheme 1 functions and every other
 * value to scheme 0. Detection and encoding hand the callbacks and parameters straight through;
 * the scheme 1 detector takes them by pointer and the others by value. JudgeEncoderSettings asks
 * each scheme's own validation, so a window gets the verdict the encoder itself would reach.
 */
#include "engine/Engine.h"

#include "engine/scheme0/Scheme0Engine.h"
#include "engine/scheme1/Scheme1.h"

namespace tonvane {

void RunDetector(std::int32_t scheme, const EngineCallbacks& callbacks,
                 const DecoderParameters& parameters) {
    if (IsScheme1(scheme))
        DetectWatermarksScheme1(&callbacks, &parameters);
    else
        DetectWatermarksScheme0(callbacks, parameters);
}

EncodeStatus RunEncoder(std::int32_t scheme, const EngineCallbacks& callbacks,
                        const EncoderParameters& parameters) {
    const std::int32_t status = IsScheme1(scheme) ? EncodeWatermarksScheme1(callbacks, parameters)
                                                  : EncodeWatermarksScheme0(callbacks, parameters);
    // The encoder's integer is taken as an EncodeStatus: 0, 1 and 2 are Marked, Stopped and
    // Refused.
    return static_cast<EncodeStatus>(status);
}

EncoderSettingsVerdict JudgeEncoderSettings(std::int32_t scheme, std::int32_t payloadBits,
                                            const EncoderParameters& parameters) {
    if (!IsScheme1(scheme))
        return JudgeScheme0EncoderSettings(payloadBits, parameters.sampleRate,
                                           parameters.watermarkAlpha);
    // Only payloadBits is set; the rest keeps its defaults, since only the settings are judged
    // here.
    EngineCallbacks callbacks;
    callbacks.payloadBits = payloadBits;
    scheme1::Scheme1Request request = scheme1::MakeScheme1Request(callbacks, parameters);
    // The strength judged is the job's watermarkAlpha.
    request.alpha = parameters.watermarkAlpha;
    const scheme1::Scheme1Settings settings = scheme1::ValidateScheme1(request);
    EncoderSettingsVerdict verdict;
    if (settings.ok) return verdict;
    const std::string prefix = "Error: ";
    verdict.setting = settings.refusedSetting;
    // Strips a leading "Error: " so that problem holds the bare reason; an error without that
    // prefix passes unchanged.
    verdict.problem = settings.error.compare(0, prefix.size(), prefix) == 0
                          ? settings.error.substr(prefix.size())
                          : settings.error;
    verdict.leastStrength = settings.leastStrength;
    return verdict;
}

std::string EncoderSettingsProblem(std::int32_t scheme, std::int32_t payloadBits,
                                   const EncoderParameters& parameters) {
    return JudgeEncoderSettings(scheme, payloadBits, parameters).problem;
}

}  // namespace tonvane
