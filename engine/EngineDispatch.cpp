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

void RunEncoder(std::int32_t scheme, const EngineCallbacks& callbacks,
                const EncoderParameters& parameters) {
    if (IsScheme1(scheme))
        EncodeWatermarksScheme1(callbacks, parameters);
    else
        EncodeWatermarksScheme0(callbacks, parameters);
}

std::string EncoderSettingsProblem(std::int32_t scheme, std::int32_t payloadBits,
                                   const EncoderParameters& parameters) {
    if (!IsScheme1(scheme))
        return Scheme0EncoderSettingsProblem(payloadBits, parameters.sampleRate,
                                             parameters.watermarkAlpha);
    EngineCallbacks callbacks;
    callbacks.payloadBits = payloadBits;
    scheme1::Scheme1Request request = scheme1::MakeScheme1Request(callbacks, parameters);
    request.alpha = parameters.watermarkAlpha;
    const scheme1::Scheme1Settings settings = scheme1::ValidateScheme1(request);
    const std::string prefix = "Error: ";
    if (settings.ok) return {};
    return settings.error.compare(0, prefix.size(), prefix) == 0
               ? settings.error.substr(prefix.size())
               : settings.error;
}

}  // namespace tonvane
