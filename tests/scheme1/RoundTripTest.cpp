// Marks synthetic noise and decodes it again with the same settings: every reported
// code must be the embedded one and the first report must come within a second;
// unmarked audio and mismatched settings must report nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "Scheme1Harness.h"
#include "engine/scheme1/Scheme1.h"

namespace tonvane::testing {
namespace {

// One round-trip configuration. The code is a decimal string that is also parsed with stoul for
// the expected value, and the default key matches Scheme1Settings.
struct RoundTripCase {
    const char* name;
    int frameSize;
    int payloadBits;
    int crc;
    int minimal;
    int channels;
    const char* code;
    std::uint32_t key = 12345;
    int filters = 0;  // 1: anti-reverberation and transient filters on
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
    // Three seconds at 48 kHz, counted per channel; Noise makes frames × channels interleaved
    // samples.
    const std::size_t frames = 48000 * 3;
    const std::vector<float> input = Noise(frames, c.channels, 7);
    // The encoder is built with no codes, then pointed at the local array, which stays alive until
    // Encode returns.
    EncoderParameters e = MakeEncoder(s, {}, ScheduleKind::SingleCode, c.channels, frames);
    const char* codes[] = {c.code};
    e.codeStrings = codes;
    e.codeStringCount = 1;
    e.antiReverberationFilter = c.filters;
    e.transientFilter = c.filters;
    // The limit only takes effect in the cases that switch the filters on.
    e.transientFilterLimit = 0.9;
    Session encoding;
    const std::vector<float> marked = Encode(e, input, encoding, s.payloadBits);
    ASSERT_EQ(marked.size(), input.size());
    // The detector uses the same settings as the encoder, so the keys, band, frame size and CRC
    // width all agree.
    const Session session = Detect(s, marked, c.channels);
    const std::vector<Event> found = Detections(session);
    ASSERT_FALSE(found.empty());
    const std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(c.code));
    for (const Event& e : found) EXPECT_EQ(e.code, expected) << "at " << e.timeMs << " ms";
    // The earliest detection must come at or before 1000 ms of the 3-second clip.
    EXPECT_LE(found.front().timeMs, 1000.0);
}

// The name field becomes the test suite's parameter name. The 24-bit codes 123456 and 9000000 both
// fit in 24 bits.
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
                      RoundTripCase{"Stereo_8_4", 2048, 8, 4, 0, 2, "77"},
                      RoundTripCase{"Filters_8_4", 2048, 8, 4, 0, 1, "77", 12345, 1}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// The draw order is the format: both engines derive the same tables from one key.
TEST(RoundTripTables, BothEnginesDeriveTheSameTables) {
    // All four mode and payload combinations are checked with a fixed CRC width of 2 and key
    // 31337.
    for (int minimal : {0, 1}) {
        for (int payload : {8, 16}) {
            Scheme1Settings s;
            s.minimal = minimal;
            s.payloadBits = payload;
            s.crc = 2;
            s.key = 31337;
            const std::vector<float> input = Noise(8000, 1, 1);
            // These runs only serve to fill the engines' process-wide states, and their outputs
            // are discarded. The state accessors below read whatever the last run left behind.
            Encode(s, input, 1, {"5"});
            Detect(s, input);
            const scheme1::EncoderScheme1State& e = scheme1::EncoderState();
            const scheme1::DetectorScheme1State& d = scheme1::DetectorState();
            EXPECT_EQ(e.randomKey, d.randomKey);
            EXPECT_EQ(e.symbolKey, d.symbolKey);
            EXPECT_EQ(e.startBin, d.startBin);
            EXPECT_EQ(e.endBin, d.endBin);
            // Minimal mode derives only the pattern, while full mode derives the codebook and bit
            // slots, so each mode compares just its own tables.
            if (minimal) {
                EXPECT_EQ(e.minimalPattern, d.minimalPattern);
            } else {
                EXPECT_EQ(e.codebook, d.codebook);
                EXPECT_EQ(e.bitSlots, d.bitSlots);
                EXPECT_EQ(e.slotCount, d.slotCount);
            }
        }
    }
}

// Unmarked audio, another key, the other mode or another frame size: nothing at all. Nor
// a strength below the band's least, which would scale the weakest bins against their
// chips and be read as other codes: the encoder refuses it and hands the audio on unmarked.
TEST(RoundTripNegative, MismatchedOrUnmarkedAudioReportsNothing) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000 * 3, 1, 11);
    const std::vector<float> marked = Encode(s, input, 1, {"77"});
    Scheme1Settings minimal = s;
    minimal.minimal = 1;
    const std::vector<float> markedMinimal = Encode(minimal, input, 1, {"77"});
    EncoderParameters weak = MakeEncoder(s, {}, ScheduleKind::SingleCode, 1, input.size());
    const char* codes[] = {"77"};
    weak.codeStrings = codes;
    weak.codeStringCount = 1;
    // This strength is well below the 1.5 that MakeEncoder sets by default.
    weak.watermarkAlpha = 0.5;
    Session weakEncoding;
    const std::vector<float> markedWeak = Encode(weak, input, weakEncoding, s.payloadBits);

    struct Case {
        const char* name;
        Scheme1Settings decoder;
        // A pointer lets several cases share one audio vector without copying it.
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
        {"strength 0.5", s, &markedWeak},
    };
    for (const Case& c : cases) {
        const Session session = Detect(c.decoder, *c.audio);
        std::string codesFound;
        for (const Event& e : Detections(session)) codesFound += " " + std::to_string(e.code);
        // The codes found are gathered into one string so that a failing case names every code it
        // reported.
        EXPECT_TRUE(codesFound.empty()) << c.name << ": codes" << codesFound;
    }
}

// A sequence changes code every two seconds; each code is found in its own window.
TEST(RoundTripSchedule, SequenceCodesAppearInTheirWindows) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000 * 8, 1, 21);
    // Eight seconds at two seconds per window gives four windows, and the checks below expect
    // codes 10 to 13 in them, in order.
    const std::vector<float> marked = Encode(s, input, 1, {"10", "13", "0"}, ScheduleKind::Sequence);
    const std::vector<Event> found = Detections(Detect(s, marked));
    for (std::uint32_t i = 0; i < 4; ++i) {
        const double start = 2000.0 * i;
        bool seen = false;
        for (const Event& e : found) {
            if (e.code != 10 + i) continue;
            if (!seen) {
                // Only the first hit of each code must come within a second of its window start;
                // every hit must fall within 200 ms of the window's edges.
                EXPECT_LE(e.timeMs, start + 1000.0) << "code " << e.code;
            }
            seen = true;
            EXPECT_GE(e.timeMs, start - 200.0) << "code " << e.code;
            EXPECT_LE(e.timeMs, start + 2200.0) << "code " << e.code;
        }
        EXPECT_TRUE(seen) << "code " << 10 + i;
    }
    // No code outside 10 to 13 may be reported at all.
    for (const Event& e : found) {
        EXPECT_GE(e.code, 10u);
        EXPECT_LE(e.code, 13u);
    }
}

// Live decoding of an event-engine schedule: the event code locks, the timing codes
// set the position, updates follow every interval and the lock is lost once the marks end.
TEST(RoundTripSchedule, LiveEventEngineSynchronises) {
    Scheme1Settings s;
    // Eight seconds are marked, then seven seconds of unmarked noise are appended so the lock can
    // run out.
    std::vector<float> audio = Encode(s, Noise(48000 * 8, 1, 22), 1, {"100", "101", "7"}, ScheduleKind::EventEngine);
    const std::vector<float> tail = Noise(48000 * 7, 1, 23);
    audio.insert(audio.end(), tail.begin(), tail.end());

    // Total frames of 0 suit the live mode set just below.
    DecoderParameters p = MakeDecoder(s, 1, 0);
    p.isFile = 0;
    p.syncSecs = 5;  // more than the 4 s between timing codes
    p.interval = 1000;
    // This range makes 100 and 101 timing codes, while 7 is listed as the event code.
    p.timingCodeRangeStart = 100;
    p.timingCodeRangeStop = 199;
    const std::uint32_t events[] = {7};
    p.codeIdEERange = events;
    p.codeIdEERangeCount = 1;
    Session session;
    // The last argument is the payload width, which matches the default 8 bits.
    Detect(p, audio, session, 8);

    const std::vector<Event>& r = session.reports;
    ASSERT_GE(r.size(), 4u);
    // Every report, lock, relock, update and loss alike, names the event code, never a timing
    // code.
    for (const Event& e : r) EXPECT_EQ(e.code, 7u) << "kind " << static_cast<int>(e.kind) << " at " << e.timeMs;
    EXPECT_EQ(r.front().kind, EngineEventKind::SyncLock);
    EXPECT_EQ(r.front().timeMs, 0.0);
    auto has = [&r](EngineEventKind kind, double time) {
        for (const Event& e : r)
            if (e.kind == kind && e.timeMs == time) return true;
        return false;
    };
    // The timing codes must set the position to exactly 3500 ms and 7500 ms.
    EXPECT_TRUE(has(EngineEventKind::SyncRelock, 3500.0));
    EXPECT_TRUE(has(EngineEventKind::SyncRelock, 7500.0));
    int periodic = 0;
    // Each update after the last relock adds one through the bool-to-int conversion.
    for (const Event& e : r) periodic += e.kind == EngineEventKind::SyncUpdate && e.timeMs > 7500.0;
    EXPECT_GE(periodic, 2);
    EXPECT_EQ(r.back().kind, EngineEventKind::SyncLost);
    // The loss only comes after more than syncSecs past the last relock.
    EXPECT_GT(r.back().timeMs, 7500.0 + 5000.0);
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Event& e) { return e.kind == EngineEventKind::SyncLost; }), 1);
    EXPECT_FALSE(session.processing.empty());
}

}  // namespace
}  // namespace tonvane::testing
