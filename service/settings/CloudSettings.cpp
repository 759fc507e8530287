#include "service/settings/CloudSettings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace tonvane {

using nlohmann::json;

namespace {

[[noreturn]] void WrongType(const char* name, const char* expected) {
    throw json::type_error::create(
        302, std::string("settings member \"") + name + "\" must be " + expected, nullptr);
}

// The containers the record is read from: an object, present, or the document is refused.
const json& Container(const json& parent, const char* name) {
    const auto it = parent.find(name);
    if (it == parent.end())
        throw json::type_error::create(
            302, std::string("the settings document has no \"") + name + "\" object", nullptr);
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
        throw json::type_error::create(302, "the settings document must be a JSON object",
                                       nullptr);
    const json& settings = Container(document, "settings");
    const json& d = Container(settings, "defaults");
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
        const json& a = Container(settings, "defaultsAdvanced");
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
    target = std::move(s);
}

bool ParseCloudSettings(const std::string& body, CloudSettings& settings, std::string* error) {
    try {
        CloudSettings parsed;
        from_json(json::parse(body), parsed);
        settings = std::move(parsed);
        return true;
    } catch (const json::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace tonvane
