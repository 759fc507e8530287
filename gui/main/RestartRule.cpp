/*
 * Decides whether a menu change restarts live decoding. The decoder values of the running request
 * are copied into a DecoderSettings and compared field by field with the menus' copy.
 */
#include "gui/main/RestartRule.h"

#include <cstring>

namespace tonvane {

// Because the comparison is bitwise, 0.0 and -0.0 differ here and count as a change.
bool DecoderSettings::operator==(const DecoderSettings& o) const {
    // The p-value compares by its bits, so a NaN equals itself and a re-read NaN is no change.
    return std::memcmp(&pvalue, &o.pvalue, sizeof pvalue) == 0 && key == o.key &&
           minimal == o.minimal && payload == o.payload && decoderFactor == o.decoderFactor &&
           frameSize == o.frameSize && sampleRate == o.sampleRate &&
           bandwidthStart == o.bandwidthStart && bandwidthEnd == o.bandwidthEnd &&
           decayTimer == o.decayTimer && crc == o.crc && scheme == o.scheme;
}

DecoderSettings DecoderSettingsOf(const DecodingInfo& r) {
    DecoderSettings s;
    s.pvalue = r.pvalue;
    s.key = r.key;
    // Any nonzero minimal becomes true, so a request holding 2 equals menus holding true.
    s.minimal = r.minimal != 0;
    s.payload = r.payload;
    s.decoderFactor = r.decoderFactor;
    s.frameSize = r.frameSize;
    s.sampleRate = r.sampleRate;
    s.bandwidthStart = r.bandwidthStart;
    s.bandwidthEnd = r.bandwidthEnd;
    s.decayTimer = r.decayTimer;
    s.crc = r.crc;
    s.scheme = r.scheme;
    return s;
}

bool ChangeRestartsLiveDecoding(bool liveDecodingActive, const DecodingInfo& running,
                                const DecoderSettings& menus) {
    // A file decode or an idle decoder gives false whatever the values, so only a running live
    // decode can restart.
    return liveDecodingActive && !running.isFile && DecoderSettingsOf(running) != menus;
}

}  // namespace tonvane
