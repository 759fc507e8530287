// Round trips of the scheme 0 encoder and detector on synthetic broadband noise.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "Scheme0Harness.h"
#include "engine/CodeSchedule.h"

using namespace tonvane;
using namespace scheme0test;

namespace {

struct Span { double from, to; };  // seconds

// Every sample that differs from the input lies inside one of the spans.
void ExpectIdenticalOutside(const std::vector<float>& in, const std::vector<float>& out,
                            int channels, int rate, const std::vector<Span>& spans) {
    ASSERT_EQ(in.size(), out.size());
    size_t outside = 0, first = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == out[i]) continue;
        const double t = static_cast<double>(i / channels) / rate;
        bool inside = false;
        for (const Span& s : spans) inside = inside || (t >= s.from && t <= s.to);
        if (!inside && outside++ == 0) first = i;
    }
    EXPECT_EQ(outside, 0u) << "first at " << static_cast<double>(first / channels) / rate << " s";
}

bool Differs(const std::vector<float>& in, const std::vector<float>& out) {
    return in.size() != out.size() || in != out;
}

struct PayloadCase {
    int payload;
    int rate;
    int channels;
    std::uint32_t key;
    std::uint32_t code;
    double after = 0.7;  // input after the second message, seconds
};

// Every menu payload, both rates and both channel counts: a single code marked for two
// messages and a little more, decided at the end of each message. A file that ends
// 0.2 s after a message leaves off where a hypothesis one chip off the message scores
// with most low bits inverted (77 as 66), before the passes on the message itself.
TEST(Scheme0RoundTrip, EveryPayloadDecodesItsCodeAtEachMessageEnd) {
    const PayloadCase cases[] = {
        {8, 44100, 1, 0, 165},       {10, 48000, 2, 1234, 0x2F1},  {12, 44100, 2, 7, 0xABC},
        {16, 48000, 1, 0, 0xBEEF},   {20, 44100, 1, 1234, 0xF1234}, {24, 48000, 2, 99, 0xC0FFEE},
        {28, 44100, 2, 0, 0x9ABCDEF}, {32, 48000, 1, 1234, 0xF00000A5u}, {8, 48000, 1, 12345, 77, 0.2}};
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "payload " << c.payload << " at " << c.rate
                                        << " Hz, " << c.channels << " ch, " << c.after << " s after");
        const double md = MessageDuration(c.payload - 8);
        const auto in = Noise(2 * md + c.after, c.rate, c.channels, 100 + c.payload);
        const std::string code = std::to_string(c.code);
        const auto out = Encode(in, c.payload, EncoderFor({code.c_str()}, 1, c.rate, c.channels, c.key));
        ASSERT_EQ(out.size(), in.size());
        ASSERT_FALSE(H().events.empty());
        EXPECT_EQ(H().events[0].text.substr(0, 27), "Processing window 1 out of ");
        EXPECT_EQ(H().events[0].code, c.code);
        // The last frame of the input goes out unmarked and in place.
        const size_t frameSamples = 2048u * c.channels;
        const size_t tail = in.size() % frameSamples ? in.size() % frameSamples : frameSamples;
        EXPECT_TRUE(std::equal(in.end() - tail, in.end(), out.end() - tail));

        const auto decisions = DecodeFile(out, c.payload, FileDecoderFor(c.rate, c.channels, c.key));
        ASSERT_EQ(decisions.size(), 2u);
        for (size_t k = 0; k < decisions.size(); ++k) {
            EXPECT_EQ(decisions[k].code, c.code) << k;
            EXPECT_TRUE(std::regex_match(decisions[k].text, std::regex("B = \\d+")));
            // Stamped when the mean score first went strong, near the message end, also
            // where the decision is still followed when the file ends.
            const double end = (k + 1) * md;
            const double t = decisions[k].timeMs / 1000;
            EXPECT_GT(t, end - 0.2) << k;
            EXPECT_LT(t, end + 0.6) << k;
        }
        const auto& progress = H().progress;
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 1.0);
    }
}

TEST(Scheme0RoundTrip, UnmarkedAudioAndAWrongKeyGiveNoDecision) {
    const auto noise = Noise(10, 44100, 1, 5);
    EXPECT_TRUE(DecodeFile(noise, 8, FileDecoderFor(44100, 1, 0)).empty());
    EXPECT_TRUE(H().raw.empty());
    const auto marked = Encode(noise, 8, EncoderFor({"165"}, 1, 44100, 1, 1234));
    EXPECT_TRUE(DecodeFile(marked, 8, FileDecoderFor(44100, 1, 4321)).empty());
}

// Insertion points: each message ends at its insertion time; audio outside the
// messages passes unchanged and in step.
TEST(Scheme0Schedules, InsertionPointsPlaceEachMessageBeforeItsTime) {
    const auto in = Noise(21.5, 44100, 1, 11);
    const auto out = Encode(in, 8, EncoderFor({"10000", "5", "20000", "6"}, 0, 44100, 1, 0));
    ASSERT_EQ(H().events.size(), 2u);
    EXPECT_EQ(H().events[0].text, "Processing window 1 out of  2");
    EXPECT_EQ(H().events[0].timeMs, 10000.0);
    EXPECT_EQ(H().events[1].text, "Processing window  2 out of  2");
    EXPECT_EQ(H().events[1].timeMs, 20000.0);
    ExpectIdenticalOutside(in, out, 1, 44100, {{5.45, 10.1}, {15.45, 20.1}});
    EXPECT_TRUE(Differs(std::vector<float>(in.begin() + 44100 * 6, in.begin() + 44100 * 9),
                        std::vector<float>(out.begin() + 44100 * 6, out.begin() + 44100 * 9)));

    const auto decisions = DecodeFile(out, 8, FileDecoderFor(44100, 1, 0));
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].code, 5u);
    EXPECT_NEAR(decisions[0].timeMs, 10000, 400);
    EXPECT_EQ(decisions[1].code, 6u);
    EXPECT_NEAR(decisions[1].timeMs, 20000, 400);
}

TEST(Scheme0Schedules, AnInsertionPointTooCloseFollowsThePreviousMessage) {
    const auto in = Noise(16.5, 44100, 1, 12);
    const auto out = Encode(in, 8, EncoderFor({"10000", "5", "12000", "6"}, 0, 44100, 1, 1234));
    ExpectIdenticalOutside(in, out, 1, 44100, {{5.45, 14.6}});
    const auto decisions = DecodeFile(out, 8, FileDecoderFor(44100, 1, 1234));
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].code, 5u);
    EXPECT_EQ(decisions[1].code, 6u);
    EXPECT_NEAR(decisions[1].timeMs, 14500, 400);
}

// A sequence runs its codes back to back from the start; once it has run out the
// audio passes unchanged and in step, with nothing lost at the change.
TEST(Scheme0Schedules, ASequenceMarksItsCodesInOrderThenPassesAudioThrough) {
    const auto in = Noise(16, 44100, 2, 13);
    const auto out = Encode(in, 8, EncoderFor({"10", "12", "0"}, 2, 44100, 2, 0), 16);
    ExpectIdenticalOutside(in, out, 2, 44100, {{0.0, 13.6}});
    const auto decisions = DecodeFile(out, 8, FileDecoderFor(44100, 2, 0));
    ASSERT_EQ(decisions.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(decisions[k].code, 0x10u + k);
}

TEST(Scheme0Schedules, ASequenceWithIntervalPlacesItsMessagesLikeInsertionPoints) {
    const auto in = Noise(21, 44100, 1, 14);
    const auto out = Encode(in, 8, EncoderFor({"3", "4", "10000", "0"}, 3, 44100, 1, 0));
    ExpectIdenticalOutside(in, out, 1, 44100, {{5.45, 10.1}, {15.45, 20.1}});
    ASSERT_EQ(H().events.size(), 2u);
    EXPECT_EQ(H().events[1].code, 4u);
    EXPECT_EQ(H().events[1].timeMs, 20000.0);
}

// The full 32-bit range of a sequence is not an empty schedule.
TEST(Scheme0Schedules, TheWholeCodeRangeAsASequenceIsMarked) {
    const auto in = Noise(4, 44100, 1, 15);
    const auto out = Encode(in, 32, EncoderFor({"0", "4294967295", "0"}, 2, 44100, 1, 0));
    ASSERT_FALSE(H().events.empty());
    EXPECT_EQ(H().events[0].code, 0u);
    EXPECT_TRUE(Differs(in, out));
}

// A rate whose frames are longer than a chip still places every chip where the
// detector looks for it.
TEST(Scheme0RoundTrip, AFrameLongerThanAChipStillDecodes) {
    const double md = MessageDuration(12);
    const auto in = Noise(2 * md + 0.7, 16000, 1, 16);
    const auto out = Encode(in, 20, EncoderFor({"777"}, 1, 16000, 1, 0));
    const auto decisions = DecodeFile(out, 20, FileDecoderFor(16000, 1, 0));
    ASSERT_GE(decisions.size(), 1u);
    for (const auto& d : decisions) EXPECT_EQ(d.code, 777u);
}

}  // namespace
