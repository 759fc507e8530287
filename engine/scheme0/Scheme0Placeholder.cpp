// Until the scheme 0 engines land: report that the scheme is not available yet and
// pass audio through unchanged.
#include "engine/Engine.h"

#include <vector>

namespace tonvane {

void DetectWatermarksScheme0(EngineCallbacks callbacks, DecoderParameters parameters) {
    (void)parameters;
    callbacks.report(callbacks.context, 0, "Error: scheme not available", 0.0, 0.0, 0);
}

std::int32_t EncodeWatermarksScheme0(EngineCallbacks callbacks, EncoderParameters parameters) {
    callbacks.report(callbacks.context, 0, "Error: scheme not available", 0.0, 0.0, 0);
    std::vector<float> block(4096);
    while (!callbacks.stopQuery(0)) {
        const std::int32_t got = parameters.sampleReader(block.data(), 4096);
        if (got <= 0) break;
        parameters.sampleWriter(block.data(), got);
    }
    return 0;
}

}  // namespace tonvane
