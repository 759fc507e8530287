// The "settings" object read into CloudSettings: defaults, the number and boolean rules,
// numbers that do not fit their fields, and the notice about values every job needs that
// a taken document leaves at 0. Documents of the wrong shape are refused through the real
// fetch (SettingsFetchTest).

#include "service/settings/CloudSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

namespace tonvane {

// Readable failure output for whole records.
void PrintTo(const CloudSettings& s, std::ostream* os) {
    *os << nlohmann::json{{"minimal", s.minimal},
                          {"pvalue", s.pvalue},
                          {"key", s.key},
                          {"payload", s.payload},
                          {"syncSecs", s.syncSecs},
                          {"interval", s.interval},
                          {"timing", {s.timingCodeRangeStart, s.timingCodeRangeStop}},
                          {"codeIdRange", s.codeIdRange},
                          {"codeIdEERange", s.codeIdEERange},
                          {"codeIdQuickStartEERange", s.codeIdQuickStartEERange},
                          {"filters", {s.antiReverberationFilter, s.transientFilter,
                                       s.encoderSaveOriginalSampleRate}},
                          {"transientFilterLimit", s.transientFilterLimit},
                          {"watermarkAlpha", s.watermarkAlpha},
                          {"decoder", {s.decoderFactor, s.decoderFrameSize, s.decoderSampleRate}},
                          {"encoder", {s.encoderFrameSize, s.encoderSampleRate}},
                          {"bandwidth", s.bandwidth},
                          {"decayTimer", s.decayTimer},
                          {"crc", s.crc},
                          {"encoding", {s.encodingFrequency, s.encodingDuration, s.encodingStart}}}
                .dump();
}

namespace {

using Edit = std::function<void(CloudSettings&)>;

// The record from_json gives for an empty defaults object.
void EmptyDefaults(CloudSettings& s) {
    // The four members from_json fills when the defaults object leaves them out; every other
    // member keeps the value a fresh record has.
    s.pvalue = 0.1;
    s.payload = 8;
    s.syncSecs = 15;
    s.interval = 1000;
}

// A defaultsAdvanced object, even an empty one, also brings a watermark strength of 1.5 and the
// band 600 to 13000, which the "empty defaults" case leaves as in a fresh record.
void EmptyDefaultsAndAdvanced(CloudSettings& s) {
    EmptyDefaults(s);
    s.watermarkAlpha = 1.5;
    s.bandwidth = {600, 13000};
}

// One parse to check: the document and the edit that turns a fresh record into the record it
// should give.
struct ReadCase {
    const char* name;
    const char* document;
    Edit expected;  // applied to a fresh record
};

TEST(CloudSettingsRead, DefaultsAndConversions) {
    // Only a band of exactly two values replaces the default: one, three or no values leave 600 to
    // 13000.
    const ReadCase cases[] = {
        {"empty defaults", R"({"settings": {"defaults": {}}})", EmptyDefaults},
        {"empty advanced", R"({"settings": {"defaults": {}, "defaultsAdvanced": {}}})",
         EmptyDefaultsAndAdvanced},
        {"bandwidth of one value",
         R"({"settings": {"defaults": {}, "defaultsAdvanced": {"bandwidth": [300]}}})",
         EmptyDefaultsAndAdvanced},
        {"bandwidth of two values",
         R"({"settings": {"defaults": {}, "defaultsAdvanced": {"bandwidth": [300, 8000]}}})",
         [](CloudSettings& s) {
             EmptyDefaultsAndAdvanced(s);
             s.bandwidth = {300, 8000};
         }},
        {"bandwidth of three values",
         R"({"settings": {"defaults": {}, "defaultsAdvanced": {"bandwidth": [300, 8000, 9000]}}})",
         EmptyDefaultsAndAdvanced},
        {"empty bandwidth",
         R"({"settings": {"defaults": {}, "defaultsAdvanced": {"bandwidth": []}}})",
         EmptyDefaultsAndAdvanced},
        {"payload 12.7 is truncated", R"({"settings": {"defaults": {"payload": 12.7}}})",
         [](CloudSettings& s) {
             // The fraction is cut toward zero rather than rounded.
             EmptyDefaults(s);
             s.payload = 12;
         }},
        {"booleans as numbers, edges of u32",
         R"({"settings": {"defaults": {"payload": true, "pvalue": false, "key": 4294967295,
             "interval": -0.5, "syncSecs": 4294967295.9}}})",
         [](CloudSettings& s) {
             // true reads as 1 and false as 0. -0.5 is cut to 0 and taken, and 4294967295.9 is cut
             // to the largest u32. -1 and 4294967296 fail in the next test.
             EmptyDefaults(s);
             s.payload = 1;
             s.pvalue = 0;
             s.key = 4294967295u;
             s.interval = 0;
             s.syncSecs = 4294967295u;
         }},
        {"every member, unknown members ignored",
         R"({"settings": {"defaults": {"key": 77, "pvalue": 0.25, "payload": 16, "minimal": true,
               "timingCodeRangeStart": 10, "timingCodeRangeStop": 20, "codeIdRange": [1, 2.9],
               "codeIdEERange": [30], "codeIdQuickStartEERange": [31, 32], "syncSecs": 9,
               "interval": 500, "encodingFrequency": 2000, "encodingDuration": 1000,
               "encodingStart": 250, "colour": "blue"},
             "defaultsAdvanced": {"antiReverberationFilter": true, "transientFilter": true,
               "encoderSaveOriginalSampleRate": true, "transientFilterLimit": 0.75,
               "watermarkAlpha": 2, "decoderFactor": 2, "decoderFrameSize": 4096,
               "decoderSampleRate": 44100, "encoderFrameSize": 1024, "encoderSampleRate": 32000,
               "bandwidth": [700, 9000], "decayTimer": 3000, "crc": 8}},
            "extra": null})",
         [](CloudSettings& s) {
             // The positional values follow CloudSettings' member order, so reordering its members
             // changes what this line means. [1, 2.9] reads as {1, 2}, and "colour" and "extra"
             // leave no trace.
             s = CloudSettings{true, 0.25, 77, 16, 9, 500, 10, 20, {1, 2}, {30}, {31, 32},
                               true, true, true, 0.75, 2.0, 2, 4096, 44100, 1024, 32000,
                               {700, 9000}, 3000, 8, 2000, 1000, 250};
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSettings expected;
        c.expected(expected);
        CloudSettings read;
        // These values are absent from every expected record, so if the parse merged into the
        // given record instead of replacing it, the comparison would fail.
        read.payload = 99;  // from_json starts from a fresh record
        read.codeIdRange = {5};
        std::string error;
        ASSERT_TRUE(ParseCloudSettings(c.document, read, &error)) << error;
        EXPECT_EQ(read, expected);
    }
}

TEST(CloudSettingsRead, WrongTypesAndNumbersThatDoNotFitFailTheDocument) {
    // Each member stands alone in an otherwise empty defaults object: wrong types, null,
    // negatives, and numbers beyond u32 such as 4294967296 and 1e10. -1.5 fails where -0.5 passes
    // because it is cut to -1.
    const char* const defaultsMembers[] = {
        R"("minimal": 1)",            R"("minimal": "true")",
        R"("payload": "8")",          R"("payload": null)",
        R"("payload": -1)",           R"("payload": -1.5)",
        R"("payload": 4294967296)",   R"("key": 1e10)",
        R"("pvalue": "0.1")",         R"("codeIdRange": [1, -2])",
        R"("codeIdRange": [1, "2"])", R"("codeIdEERange": 5)",
    };
    const char* const advancedMembers[] = {
        R"("crc": null)",              R"("transientFilter": 0)",
        R"("watermarkAlpha": [1.5])",  R"("decoderSampleRate": 1e300)",
        R"("bandwidth": [300, "x"])",  R"("bandwidth": [-300, 8000])",
        R"("bandwidth": "600-13000")",
    };
    // Malformed text, an empty string and a document that ends early.
    std::vector<std::string> documents = {"{not json", "", R"({"settings": )"};
    for (const char* m : defaultsMembers)
        documents.push_back(std::string(R"({"settings": {"defaults": {)") + m + "}}}");
    for (const char* m : advancedMembers)
        documents.push_back(std::string(R"({"settings": {"defaults": {}, "defaultsAdvanced": {)") +
                            m + "}}}");
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        // The record is filled beforehand so that any partial write by a failing parse shows up
        // against before.
        CloudSettings kept;
        kept.payload = 8;
        kept.codeIdRange = {3};
        const CloudSettings before = kept;
        std::string error;
        EXPECT_FALSE(ParseCloudSettings(document, kept, &error));
        EXPECT_FALSE(error.empty());
        // The message must not carry the JSON library's exception text.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;  // plain words
        EXPECT_EQ(kept, before);
    }
}

TEST(CloudSettingsRead, TheNoticeNamesTheValuesEveryJobNeedsThatAreZero) {
    // advanced is spliced in as the defaultsAdvanced member, or that member is left out entirely
    // when it is null.
    const struct {
        const char* name;
        const char* advanced;  // null: no defaultsAdvanced
        const char* notice;
    } cases[] = {
        {"no defaultsAdvanced", nullptr,
         "defaultsAdvanced is missing: sample rates and frame sizes are 0, jobs will be refused "
         "until they are set"},
        {"none of the four", "{}",
         "decoderFrameSize, decoderSampleRate, encoderFrameSize and encoderSampleRate are 0, "
         "jobs will be refused until they are set"},
        {"one given as 0",
         R"({"decoderFrameSize": 4096, "decoderSampleRate": 48000, "encoderFrameSize": 0,
             "encoderSampleRate": 48000})",
         "encoderFrameSize is 0, jobs will be refused until they are set"},
        {"all four", R"({"decoderFrameSize": 4096, "decoderSampleRate": 48000,
             "encoderFrameSize": 2048, "encoderSampleRate": 44100})",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For "none of the four" this gives {"settings": {"defaults": {}, "defaultsAdvanced":
        // {}}}.
        const std::string document =
            std::string(R"({"settings": {"defaults": {})") +
            (c.advanced ? std::string(", \"defaultsAdvanced\": ") + c.advanced : "") + "}}";
        CloudSettings read;
        std::string error;
        // The notice starts non-empty so that the "all four" case proves an empty notice is
        // written, not merely left alone.
        std::string notice = "before";
        // The fourth argument receives the notice about values left at 0; the next test uses the
        // fifth, which names what one scheme cannot use.
        ASSERT_TRUE(ParseCloudSettings(document, read, &error, &notice)) << error;
        EXPECT_EQ(notice, c.notice);
    }
}

// The document's values are judged by the rule every job start applies, under both schemes:
// a value that the jobs of neither scheme can use refuses the document, with the rule in the
// message; one that only one scheme's jobs cannot use keeps the document and is said, with
// the scheme and the rule.
TEST(CloudSettingsRead, ValuesNoJobCanUseFailTheDocumentAndThoseOfOneSchemeAreSaid) {
    // Values both schemes accept. Cases append a second occurrence of a key after these, and the
    // expected messages, such as strength 1 in the third case, show that the later value wins.
    const std::string usable =
        R"("decoderSampleRate": 48000, "decoderFrameSize": 4096, "encoderSampleRate": 48000,
           "encoderFrameSize": 4096, "watermarkAlpha": 1.75)";
    // The second-scheme rule for the strength, shared by the cases whose messages quote it.
    const std::string weakBins =
        "the watermark strength 1 must be above 1.154, or the weakest bins of the band are "
        "scaled against their chips";
    // An empty error means the document is taken; an empty notice means both schemes can use it.
    const struct {
        const char* name;
        std::string advanced;
        std::string defaults;
        std::string error;   // empty: taken
        std::string notice;  // what one scheme cannot use
    } cases[] = {
        {"usable by both", usable, "", "", ""},
        {"rate and frame size still 0", R"("watermarkAlpha": 0.5)", R"("pvalue": 0.5)", "", ""},
        {"strength 1", usable + R"(, "watermarkAlpha": 1)", "",
         "the encoder settings suit neither scheme: TVT1: the watermark strength 1 must be "
         "above 1; TVT2: " + weakBins,
         ""},
        {"TVT2 strength 1.1", usable + R"(, "watermarkAlpha": 1.1)", "", "",
         "the encoder settings do not suit TVT2: the watermark strength 1.1 must be above "
         "1.154, or the weakest bins of the band are scaled against their chips, so encoding "
         "with TVT2 is refused"},
        {"strength 31", usable + R"(, "watermarkAlpha": 31)", "",
         "the encoder settings suit neither scheme: Watermark Alpha = 31 (make sure the value "
         "is between 0 and 30)",
         ""},
        {"strength 1e300", usable + R"(, "watermarkAlpha": 1e300)", "",
         "the encoder settings suit neither scheme: Watermark Alpha = 1e+300 (make sure the "
         "value is between 0 and 30)",
         ""},
        {"TVT1 rate 8000", usable + R"(, "encoderSampleRate": 8000)", "",
         "the encoder settings suit neither scheme: TVT1: the sample rate 8000 Hz is outside "
         "14401 to 192000 Hz; TVT2: End Bandwidth Value = 13000 (make sure the value is greater "
         "than 600 and less than 4000)",
         ""},
        {"TVT1 rate 384000", usable + R"(, "encoderSampleRate": 384000)", "", "",
         "the encoder settings do not suit TVT1: the sample rate 384000 Hz is outside 14401 to "
         "192000 Hz, so encoding with TVT1 is refused"},
        {"TVT2 frame size 128", usable + R"(, "encoderFrameSize": 128)", "", "",
         "the encoder settings do not suit TVT2: the frame size must be a power of two from 256 "
         "to 16384, so encoding with TVT2 is refused"},
        {"TVT2 payload and CRC", usable + R"(, "crc": 8)", R"("payload": 32)", "",
         "the encoder settings do not suit TVT2: payload and CRC together must be 1 to 32 bits, "
         "so encoding with TVT2 is refused"},
        {"p-value 5", usable, R"("pvalue": 5)",
         "the decoder settings suit neither scheme: P-Value = 5 (make sure the value is between "
         "0 and 1)",
         ""},
        {"decoder frame size 100", usable + R"(, "decoderFrameSize": 100)", "",
         "the decoder settings suit neither scheme: Decoder Frame Size = 100 (make sure the "
         "value is greater than 0 and it's a power of 2)",
         ""},
        // TVT1's engines never read the band.
        {"band from 0", usable + R"(, "bandwidth": [0, 13000])", "", "",
         "the decoder settings do not suit TVT2: Start Bandwidth Value = 0 (make sure the value "
         "is greater than 0 and less than 13000), so decoding with TVT2 is refused; the encoder "
         "settings do not suit TVT2: Start Bandwidth Value = 0 (make sure the value is greater "
         "than 0 and less than 13000), so encoding with TVT2 is refused"},
        {"band beyond half the rate", usable + R"(, "bandwidth": [600, 30000])", "", "",
         "the decoder settings do not suit TVT2: End Bandwidth Value = 30000 (make sure the "
         "value is greater than 600 and less than 24000), so decoding with TVT2 is refused; the "
         "encoder settings do not suit TVT2: End Bandwidth Value = 30000 (make sure the value is "
         "greater than 600 and less than 24000), so encoding with TVT2 is refused"},
    };
    // With the rates and frame sizes still 0 in the second case, even a strength of 0.5 and a
    // p-value of 0.5 neither refuse the document nor are noted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-empty defaults string is followed by a comma so that codeIdRange stays well
        // formed. key 77 and codeIdRange [5] let the taken cases check that judging leaves the
        // site's values alone.
        const std::string document = R"({"settings": {"defaults": {"key": 77, )" + c.defaults +
                                     (c.defaults.empty() ? "" : ", ") + R"("codeIdRange": [5]},
            "defaultsAdvanced": {)" + c.advanced + "}}}";
        CloudSettings read;
        std::string error, notice;
        // The return value is true exactly when no error is expected; the zero-values notice is
        // not asked for here.
        EXPECT_EQ(ParseCloudSettings(document, read, &error, nullptr, &notice), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(notice, c.notice);
        // A taken document keeps its own key and lists even when a notice is given.
        if (c.error.empty()) {
            // The site's key and lists are kept.
            EXPECT_EQ(read.key, 77u);
            EXPECT_EQ(read.codeIdRange, std::vector<std::uint32_t>{5});
        }
    }
}

// The checks sit in the from_json hook that get<CloudSettings>() calls directly, not only in
// ParseCloudSettings, so a document built in memory meets them too.
TEST(CloudSettingsRead, ReaderHookRefusesValuesThatNoTextCanCarry) {
    // NaN and infinities reach a document only when it is built in memory.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        // An in-memory json can hold NaN or an infinity, which JSON text cannot; the hook answers
        // with the library's type_error.
        const nlohmann::json document = {{"settings", {{"defaults", {{"syncSecs", bad}}}}}};
        EXPECT_THROW(document.get<CloudSettings>(), nlohmann::json::type_error);
    }
    // The same hook cuts 3.9 to 3, as the text path does for payload 12.7.
    const nlohmann::json good = {{"settings", {{"defaults", {{"syncSecs", 3.9}}}}}};
    EXPECT_EQ(good.get<CloudSettings>().syncSecs, 3u);
}

}  // namespace
}  // namespace tonvane
