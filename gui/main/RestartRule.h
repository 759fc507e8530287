#pragma once
// When a menu change restarts live decoding. A running live decoder keeps the settings it
// was started with; it is restarted only when one of the values it works with differs
// from what the menus now hold. Display choices (Show Advanced Settings, Decoder Report,
// Code Number Base) and encoder values never restart it, and nothing here ever stops an
// encoding run or a file decode.

#include "service/controller/JobRequests.h"

#include <cstdint>

namespace tonvane {

struct DecoderSettings {
    double pvalue = 0.0;
    std::uint32_t key = 0;
    bool minimal = false;
    std::uint32_t payload = 0;
    std::uint32_t decoderFactor = 0;
    std::uint32_t frameSize = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bandwidthStart = 0;
    std::uint32_t bandwidthEnd = 0;
    std::uint32_t decayTimer = 0;
    std::uint32_t crc = 0;
    int scheme = 0;

    bool operator==(const DecoderSettings& other) const;
    bool operator!=(const DecoderSettings& other) const { return !(*this == other); }
};

// The decoder values of a request.
DecoderSettings DecoderSettingsOf(const DecodingInfo& request);

// Whether a change of the menus must restart live decoding: only while a live decode
// runs, and only when the decoder's values differ from those of its request.
bool ChangeRestartsLiveDecoding(bool liveDecodingActive, const DecodingInfo& running,
                                const DecoderSettings& menus);

}  // namespace tonvane
