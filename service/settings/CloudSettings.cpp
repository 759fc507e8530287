#include "service/settings/CloudSettings.h"

#include "engine/Engine.h"
#include "service/controller/JobSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace tonvane {

using nlohmann::json;

namespace {

[[noreturn]] void WrongType(const char* name, const char* expected) {
    throw json::type_error::create(
        302, std::string("member \"") + name + "\" must be " + expected, nullptr);
}

// The containers the record is read from: an object, present, or the document is refused.
// where names the parent in the message.
const json& Container(const json& parent, const char* name, const char* where) {
    const auto it = parent.find(name);
    if (it == parent.end())
        throw json::type_error::create(
            302, std::string(where) + " has no \"" + name + "\" object", nullptr);
    if (!it->is_object()) WrongType(name, "an object");
    return *it;
}

// The member of an object, or null when the member is missing.
const json* Member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

constexpr const char* kU32 = "a number from 0 to 4294967295";

// Any JSON number, a floating value truncated toward zero, or a boolean as 0 or 1. A value
// that does not fit 32 unsigned bits is refused rather than wrapped.
std::uint32_t ToU32(const json& value, const char* name) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (value.is_boolean()) return value.get<bool>() ? 1u : 0u;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > kMax) WrongType(name, kU32);
        return static_cast<std::uint32_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0 || v > static_cast<std::int64_t>(kMax)) WrongType(name, kU32);
        return static_cast<std::uint32_t>(v);
    }
    if (value.is_number_float()) {
        const double t = std::trunc(value.get<double>());
        if (!(t >= 0.0 && t <= static_cast<double>(kMax))) WrongType(name, kU32);  // NaN too
        return static_cast<std::uint32_t>(t);
    }
    WrongType(name, kU32);
}

double ToDouble(const json& value, const char* name) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    WrongType(name, "a number");
}

void ReadU32(const json& object, const char* name, std::uint32_t& field,
             std::uint32_t missing = 0) {
    const json* v = Member(object, name);
    field = v ? ToU32(*v, name) : missing;
}

void ReadDouble(const json& object, const char* name, double& field, double missing = 0.0) {
    const json* v = Member(object, name);
    field = v ? ToDouble(*v, name) : missing;
}

void ReadBool(const json& object, const char* name, bool& field) {
    const json* v = Member(object, name);
    if (!v) {
        field = false;
        return;
    }
    if (!v->is_boolean()) WrongType(name, "true or false");
    field = v->get<bool>();
}

void ReadU32List(const json& object, const char* name, std::vector<std::uint32_t>& field) {
    field.clear();
    const json* v = Member(object, name);
    if (!v) return;
    if (!v->is_array()) WrongType(name, "an array of numbers");
    field.reserve(v->size());
    for (const json& element : *v) field.push_back(ToU32(element, name));
}

std::int32_t SignedValue(std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX));
}

// The requests the menus make from the document's values under a scheme.
DecodingInfo DecodingOf(const CloudSettings& s, int scheme) {
    DecodingInfo request;
    request.scheme = scheme;
    request.pvalue = s.pvalue;
    request.minimal = s.minimal ? 1 : 0;
    request.payload = s.payload;
    request.decoderFactor = s.decoderFactor;
    request.frameSize = s.decoderFrameSize;
    request.sampleRate = s.decoderSampleRate;
    request.bandwidthStart = s.bandwidth[0];
    request.bandwidthEnd = s.bandwidth[1];
    request.crc = s.crc;
    return request;
}

EncodingInfo EncodingOf(const CloudSettings& s, int scheme) {
    EncodingInfo request;
    request.scheme = scheme;
    request.payload = SignedValue(s.payload);
    request.minimal = s.minimal;
    request.frameSize = s.encoderFrameSize;
    request.sampleRate = s.encoderSampleRate;
    request.bandwidthStart = s.bandwidth[0];
    request.bandwidthEnd = s.bandwidth[1];
    request.crc = s.crc;
    request.antiReverberationFilter = s.antiReverberationFilter;
    request.transientFilter = s.transientFilter;
    request.transientFilterLimit = s.transientFilterLimit;
    request.watermarkAlpha = s.watermarkAlpha;
    return request;
}

// A refusal of the job rule in a sentence: "P-Value = 5 (make sure the value is ...)".
std::string Said(const SettingRefusal& refusal) {
    std::string rule = refusal.rule;
    if (!rule.empty()) rule[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(rule[0])));
    return refusal.setting + " = " + refusal.value + " (" + rule + ")";
}

// Why a job of the scheme would refuse the document's values, or empty. Frame sizes and
// sample rates left at 0 are the notice's (ZeroSettingsNotice), not a refusal.
std::string DecodingProblem(const CloudSettings& s, int scheme) {
    const SettingRefusal refusal = JobSettingsRefusal(DecodingOf(s, scheme));
    return refusal.Refuses() && !refusal.unset ? Said(refusal) : std::string();
}

std::string EncodingProblem(const CloudSettings& s, int scheme) {
    const EncodingInfo request = EncodingOf(s, scheme);
    const SettingRefusal refusal = JobSettingsRefusal(request);
    if (refusal.unset) return {};
    // In the encoder's own words where it has them, as its jobs say them.
    const std::string problem =
        EncoderSettingsProblem(scheme, request.payload, EncoderParametersOf(request));
    if (!problem.empty()) return problem;
    return refusal.Refuses() ? Said(refusal) : std::string();
}

struct DocumentVerdict {
    std::string refusal;  // a value no job of either scheme can use
    std::string notice;   // values one scheme cannot use
};

// The document's values judged by the rule every job start applies, under both schemes: a
// decoding or encoding value that neither scheme's jobs can use makes the document useless
// for that work, so it is refused; one that only one scheme cannot use costs only that
// scheme's jobs, and the key, payload and lists of the document are kept.
DocumentVerdict JudgeDocument(const CloudSettings& s) {
    DocumentVerdict verdict;
    const struct {
        const char* settings;
        const char* jobs;
        std::string (*problem)(const CloudSettings&, int);
    } kinds[] = {{"decoder", "decoding", DecodingProblem},
                 {"encoder", "encoding", EncodingProblem}};
    for (const auto& kind : kinds) {
        const std::string tvt1 = kind.problem(s, 0), tvt2 = kind.problem(s, 1);
        const std::string what = std::string("the ") + kind.settings + " settings ";
        if (!tvt1.empty() && !tvt2.empty()) {
            verdict.refusal = what + "suit neither scheme: " +
                              (tvt1 == tvt2 ? tvt1 : "TVT1: " + tvt1 + "; TVT2: " + tvt2);
            return verdict;
        }
        if (tvt1.empty() && tvt2.empty()) continue;
        const std::string scheme = tvt1.empty() ? "TVT2" : "TVT1";
        verdict.notice += (verdict.notice.empty() ? "" : "; ") + what + "do not suit " + scheme +
                          ": " + (tvt1.empty() ? tvt2 : tvt1) + ", so " + kind.jobs +
                          " with " + scheme + " is refused";
    }
    return verdict;
}

}  // namespace

bool CloudSettings::operator==(const CloudSettings& o) const {
    return minimal == o.minimal && pvalue == o.pvalue && key == o.key &&
           payload == o.payload && syncSecs == o.syncSecs && interval == o.interval &&
           timingCodeRangeStart == o.timingCodeRangeStart &&
           timingCodeRangeStop == o.timingCodeRangeStop && codeIdRange == o.codeIdRange &&
           codeIdEERange == o.codeIdEERange &&
           codeIdQuickStartEERange == o.codeIdQuickStartEERange &&
           antiReverberationFilter == o.antiReverberationFilter &&
           transientFilter == o.transientFilter &&
           encoderSaveOriginalSampleRate == o.encoderSaveOriginalSampleRate &&
           transientFilterLimit == o.transientFilterLimit &&
           watermarkAlpha == o.watermarkAlpha && decoderFactor == o.decoderFactor &&
           decoderFrameSize == o.decoderFrameSize &&
           decoderSampleRate == o.decoderSampleRate &&
           encoderFrameSize == o.encoderFrameSize &&
           encoderSampleRate == o.encoderSampleRate && bandwidth == o.bandwidth &&
           decayTimer == o.decayTimer && crc == o.crc &&
           encodingFrequency == o.encodingFrequency &&
           encodingDuration == o.encodingDuration && encodingStart == o.encodingStart;
}

void from_json(const json& document, CloudSettings& target) {
    // Filled into a fresh record first, so that a failure leaves the target untouched.
    CloudSettings s;
    if (!document.is_object())
        throw json::type_error::create(302, "the document is not a JSON object", nullptr);
    const json& settings = Container(document, "settings", "the document");
    const json& d = Container(settings, "defaults", "\"settings\"");
    ReadU32(d, "key", s.key);
    ReadDouble(d, "pvalue", s.pvalue, 0.1);
    ReadU32(d, "payload", s.payload, 8);
    ReadBool(d, "minimal", s.minimal);
    ReadU32(d, "timingCodeRangeStart", s.timingCodeRangeStart);
    ReadU32(d, "timingCodeRangeStop", s.timingCodeRangeStop);
    ReadU32List(d, "codeIdRange", s.codeIdRange);
    ReadU32List(d, "codeIdEERange", s.codeIdEERange);
    ReadU32List(d, "codeIdQuickStartEERange", s.codeIdQuickStartEERange);
    ReadU32(d, "syncSecs", s.syncSecs, 15);
    ReadU32(d, "interval", s.interval, 1000);
    ReadU32(d, "encodingFrequency", s.encodingFrequency);
    ReadU32(d, "encodingDuration", s.encodingDuration);
    ReadU32(d, "encodingStart", s.encodingStart);

    // Without advanced defaults their fields stay 0.
    if (settings.contains("defaultsAdvanced")) {
        const json& a = Container(settings, "defaultsAdvanced", "\"settings\"");
        ReadBool(a, "antiReverberationFilter", s.antiReverberationFilter);
        ReadBool(a, "transientFilter", s.transientFilter);
        ReadDouble(a, "transientFilterLimit", s.transientFilterLimit);
        ReadDouble(a, "watermarkAlpha", s.watermarkAlpha, 1.5);
        ReadU32(a, "decoderFactor", s.decoderFactor);
        ReadU32(a, "decoderFrameSize", s.decoderFrameSize);
        ReadU32(a, "decoderSampleRate", s.decoderSampleRate);
        ReadU32(a, "encoderFrameSize", s.encoderFrameSize);
        ReadU32(a, "encoderSampleRate", s.encoderSampleRate);
        ReadBool(a, "encoderSaveOriginalSampleRate", s.encoderSaveOriginalSampleRate);
        ReadU32(a, "decayTimer", s.decayTimer);
        ReadU32(a, "crc", s.crc);
        s.bandwidth = {600, 13000};
        if (const json* band = Member(a, "bandwidth")) {
            if (!band->is_array()) WrongType("bandwidth", "an array of numbers");
            // Only a pair of edges replaces the default band.
            if (band->size() == 2)
                s.bandwidth = {ToU32((*band)[0], "bandwidth"), ToU32((*band)[1], "bandwidth")};
        }
    }
    const std::string refusal = JudgeDocument(s).refusal;
    if (!refusal.empty()) throw json::type_error::create(302, refusal, nullptr);
    target = std::move(s);
}

namespace {

// The message of a library exception without the library's "[json.exception...] " tag.
std::string Words(const json::exception& e) {
    const std::string what = e.what();
    const std::size_t tag = what.find("] ");
    return tag == std::string::npos ? what : what.substr(tag + 2);
}

// What a taken document leaves at 0 that every job needs: the frame sizes and sample rates.
std::string ZeroSettingsNotice(const json& document, const CloudSettings& s) {
    const std::string refused = "jobs will be refused until they are set";
    if (!document.at("settings").contains("defaultsAdvanced"))
        return "defaultsAdvanced is missing: sample rates and frame sizes are 0, " + refused;
    std::vector<const char*> zero;
    for (const auto& [name, value] :
         {std::pair{"decoderFrameSize", s.decoderFrameSize},
          std::pair{"decoderSampleRate", s.decoderSampleRate},
          std::pair{"encoderFrameSize", s.encoderFrameSize},
          std::pair{"encoderSampleRate", s.encoderSampleRate}})
        if (value == 0) zero.push_back(name);
    if (zero.empty()) return std::string();
    std::string names;
    for (std::size_t i = 0; i < zero.size(); ++i)
        names += (i == 0 ? "" : i + 1 == zero.size() ? " and " : ", ") + std::string(zero[i]);
    return names + (zero.size() == 1 ? " is 0, " : " are 0, ") + refused;
}

}  // namespace

bool ParseCloudSettings(const std::string& body, CloudSettings& settings, std::string* error,
                        std::string* notice, std::string* schemeNotice) {
    try {
        const json document = json::parse(body);
        CloudSettings parsed;
        from_json(document, parsed);
        if (notice) *notice = ZeroSettingsNotice(document, parsed);
        if (schemeNotice) *schemeNotice = JudgeDocument(parsed).notice;
        settings = std::move(parsed);
        return true;
    } catch (const json::parse_error& e) {
        if (error)
            *error = "the document is not JSON (error at byte " + std::to_string(e.byte) + ")";
    } catch (const json::out_of_range& e) {
        // The parser's only range error: a number beyond what a double holds.
        const std::string what = e.what();
        const std::size_t open = what.find('\'');
        const std::size_t close = what.rfind('\'');
        if (error)
            *error = open < close ? "the number " + what.substr(open + 1, close - open - 1) +
                                        " is too large"
                                  : Words(e);
    } catch (const json::exception& e) {
        if (error) *error = Words(e);
    }
    return false;
}

}  // namespace tonvane
