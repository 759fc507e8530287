// Marks synthetic noise and decodes it again with the same settings: every reported
// code must be the embedded one and the first report must come within a second;
// unmarked audio and mismatched settings must report nothing.
#include <gtest/gtest.h>

#include "Scheme1Harness.h"

namespace tonvane::testing {
namespace {

struct RoundTripCase {
    const char* name;
    int frameSize;
    int payloadBits;
    int crc;
    int minimal;
    int channels;
    const char* code;
    std::uint32_t key = 12345;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryReportIsTheEmbeddedCodeAndOneComesWithinASecond) {
    const RoundTripCase& c = GetParam();
    Scheme1Settings s;
    s.frameSize = c.frameSize;
    s.payloadBits = c.payloadBits;
    s.crc = c.crc;
    s.minimal = c.minimal;
    s.key = c.key;
    const std::size_t frames = 48000 * 3;
    const std::vector<float> input = Noise(frames, c.channels, 7);
    const std::vector<float> marked = Encode(s, input, c.channels, {c.code});
    ASSERT_EQ(marked.size(), input.size());
    const Session session = Detect(s, marked, c.channels);
    const std::vector<Event> found = Detections(session);
    ASSERT_FALSE(found.empty());
    const std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(c.code));
    for (const Event& e : found) EXPECT_EQ(e.code, expected) << "at " << e.timeMs << " ms";
    EXPECT_LE(found.front().timeMs, 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Scheme1, RoundTrip,
    ::testing::Values(RoundTripCase{"N2048_8_4", 2048, 8, 4, 0, 1, "77"},
                      RoundTripCase{"N2048_8_8", 2048, 8, 8, 0, 1, "201"},
                      RoundTripCase{"N2048_16_4", 2048, 16, 4, 0, 1, "40000"},
                      RoundTripCase{"N2048_24_8", 2048, 24, 8, 0, 1, "123456", 999},
                      RoundTripCase{"N2048_16_2_trailing", 2048, 16, 2, 0, 1, "51234"},
                      RoundTripCase{"N4096_8_4", 4096, 8, 4, 0, 1, "77"},
                      RoundTripCase{"N4096_8_8", 4096, 8, 8, 0, 1, "201"},
                      RoundTripCase{"N4096_16_4", 4096, 16, 4, 0, 1, "40000"},
                      RoundTripCase{"N4096_24_8", 4096, 24, 8, 0, 1, "9000000"},
                      RoundTripCase{"N4096_16_2_trailing", 4096, 16, 2, 0, 1, "51234"},
                      RoundTripCase{"Minimal_8_4", 2048, 8, 4, 1, 1, "77"},
                      RoundTripCase{"Stereo_8_4", 2048, 8, 4, 0, 2, "77"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Unmarked audio, another key, the other mode or another frame size: nothing at all.
TEST(RoundTripNegative, MismatchedOrUnmarkedAudioReportsNothing) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000 * 3, 1, 11);
    const std::vector<float> marked = Encode(s, input, 1, {"77"});
    Scheme1Settings minimal = s;
    minimal.minimal = 1;
    const std::vector<float> markedMinimal = Encode(minimal, input, 1, {"77"});

    struct Case {
        const char* name;
        Scheme1Settings decoder;
        const std::vector<float>* audio;
    };
    Scheme1Settings wrongKey = s;
    wrongKey.key = 54321;
    Scheme1Settings otherFrame = s;
    otherFrame.frameSize = 4096;
    const Case cases[] = {
        {"unmarked, full", s, &input},         {"unmarked, minimal", minimal, &input},
        {"wrong key", wrongKey, &marked},      {"full decoder, minimal mark", s, &markedMinimal},
        {"minimal decoder, full mark", minimal, &marked}, {"frame size 4096 against 2048", otherFrame, &marked},
    };
    for (const Case& c : cases) {
        const Session session = Detect(c.decoder, *c.audio);
        EXPECT_TRUE(Detections(session).empty()) << c.name;
    }
}

}  // namespace
}  // namespace tonvane::testing
