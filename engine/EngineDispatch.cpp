#include "engine/Engine.h"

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

}  // namespace tonvane
