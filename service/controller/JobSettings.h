#pragma once
// The one rule for the settings of a job request: the value dialogs apply its predicates to
// what the user types, the job starts apply it to the request built from the menus, and the
// settings reader applies it to the document those menus start from. Of the encoders'
// refusals it takes those of the settings the menus hold from the engine's own rule
// (JudgeEncoderSettings), so that window, document and encoder cannot disagree.

#include "service/controller/JobRequests.h"

#include <string>

namespace tonvane {

// Predicates. Unsigned values are the unsigned 32-bit data of the menu actions.
bool IsFrameSize(unsigned int value);      // above 0 and a power of two (1 included)
bool IsSampleRate(unsigned int value);     // above 0
bool IsUnitInterval(double value);         // 0 <= value <= 1, not NaN (p-value, filter limit)
bool IsWatermarkAlpha(double value);       // 0 <= value <= 30, not NaN
bool IsBandStart(unsigned int value, unsigned int end);  // 0 < value < end
// start < value < rate / 2, the half rounded down (48000 gives 24000, 44100 gives 22050).
bool IsBandEnd(unsigned int value, unsigned int start, unsigned int rate);

// The rules a failed predicate states, as the value dialogs word them.
std::string FrameSizeRule();
std::string SampleRateRule();
std::string UnitIntervalRule();
std::string WatermarkAlphaRule();
std::string BandStartRule(unsigned int end);
std::string BandEndRule(unsigned int start, unsigned int rate);

// The first setting of a request that fails its check.
struct SettingRefusal {
    std::string setting;  // as the menus name it ("Decoder Frame Size"); empty: none fails
    std::string value;    // the value the request holds, as the menus show it
    std::string rule;     // "Make sure the value ..."
    // The setting is a frame size or sample rate left at 0, which a settings document
    // may do (its notice says so).
    bool unset = false;
    bool Refuses() const { return !setting.empty(); }
};

// Decoding: p-value, frame size, sample rate and, for TVT2, the band against the decoder
// rate. Encoding: frame size, sample rate, for TVT2 the band against the encoder rate, the
// watermark strength, then the engine's rule on the request's rate, frame size and
// strength, and, when the transient filter is on, its limit. The engine's refusals of other
// settings (payload and CRC) are left to the job, which says them in an "Error: " line.
SettingRefusal JobSettingsRefusal(const DecodingInfo& request);
SettingRefusal JobSettingsRefusal(const EncodingInfo& request);

}  // namespace tonvane
