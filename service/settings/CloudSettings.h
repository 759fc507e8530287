#pragma once
// The "settings" object of the settings document: the default values of every decoder
// and encoder setting, the advanced defaults, the code-id lists and the timing-code range.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tonvane {

// Every field is zero, false or empty in a fresh record; the defaults of from_json apply
// only to members missing inside an object that is present.
struct CloudSettings {
    bool minimal = false;
    double pvalue = 0.0;
    std::uint32_t key = 0;
    std::uint32_t payload = 0;
    std::uint32_t syncSecs = 0;
    std::uint32_t interval = 0;
    std::uint32_t timingCodeRangeStart = 0;
    std::uint32_t timingCodeRangeStop = 0;
    std::vector<std::uint32_t> codeIdRange;
    std::vector<std::uint32_t> codeIdEERange;
    std::vector<std::uint32_t> codeIdQuickStartEERange;
    bool antiReverberationFilter = false;
    bool transientFilter = false;
    bool encoderSaveOriginalSampleRate = false;
    double transientFilterLimit = 0.0;
    double watermarkAlpha = 0.0;
    std::uint32_t decoderFactor = 0;
    std::uint32_t decoderFrameSize = 0;
    std::uint32_t decoderSampleRate = 0;
    std::uint32_t encoderFrameSize = 0;
    std::uint32_t encoderSampleRate = 0;
    std::array<std::uint32_t, 2> bandwidth{};  // lower and upper band edge in Hz
    std::uint32_t decayTimer = 0;
    std::uint32_t crc = 0;
    std::uint32_t encodingFrequency = 0;
    std::uint32_t encodingDuration = 0;
    std::uint32_t encodingStart = 0;

    bool operator==(const CloudSettings& other) const;
    bool operator!=(const CloudSettings& other) const { return !(*this == other); }
};

// Fills the record from a parsed settings document (the nlohmann json reader hook).
// The document must be an object holding a "settings" object with a "defaults" object;
// "defaultsAdvanced", when present, must be an object too. A document of another shape,
// a member of the wrong JSON type, or a number that does not fit its field (negative,
// not finite or above 2^32 - 1 for an unsigned field) throws nlohmann::json::type_error;
// so do decoder or encoder settings that the jobs of neither scheme can use (judged by the
// rule of every job start, JobSettingsRefusal, and for encoding by the encoders' own rule;
// frame sizes and sample rates left at 0 excepted), the message naming the rule.
void from_json(const nlohmann::json& document, CloudSettings& settings);

// Parses a whole settings document. On failure (not JSON, not of the shape above, or a
// member of the wrong type) returns false, leaves settings as it was and, when error is
// given, says why in plain words. When notice is given it says which values that every job
// needs the document leaves at 0 (empty when none). When schemeNotice is given it says
// which settings one scheme's jobs cannot use, naming the scheme and the rule (empty when
// both can): the document is taken, and only those jobs are refused.
bool ParseCloudSettings(const std::string& body, CloudSettings& settings,
                        std::string* error = nullptr, std::string* notice = nullptr,
                        std::string* schemeNotice = nullptr);

}  // namespace tonvane
