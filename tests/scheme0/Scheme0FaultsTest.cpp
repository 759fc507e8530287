// Inputs and settings the scheme 0 engines must survive: the output keeps the input's
// length and content where nothing is marked, refused settings pass audio through with
// one "Error: " line, and nothing hangs or overruns.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Scheme0Harness.h"
#include "engine/CodeSchedule.h"
#include "engine/scheme0/Scheme0Engine.h"
#include "engine/scheme0/Scheme0Patterns.h"
#include "engine/scheme0/Scheme0Transforms.h"

using namespace tonvane;
using namespace scheme0test;

namespace {

int ErrorLines() {
    int n = 0;
    for (const Event& e : H().events) n += e.kind == EngineEventKind::Detection && e.text.rfind("Error: ", 0) == 0;
    return n;
}

struct EncoderCase {
    const char* name;
    int payload;
    int rate;
    double alpha;
    int kind;
    std::vector<const char*> codes;
    size_t frames;
    bool refused;    // one "Error: " line and the input passed through unchanged
    bool identical;  // output equals input although accepted (nothing to mark)
};

TEST(Scheme0EncoderFaults, OutputKeepsTheInputsLengthAndRefusedSettingsPassThrough) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const EncoderCase cases[] = {
        {"three frames", 8, 44100, 1.5, 1, {"5"}, 3 * 2048, false, false},
        {"partial last frame", 8, 44100, 1.5, 1, {"5"}, 3 * 2048 + 100, false, false},
        {"shorter than a frame", 8, 44100, 1.5, 1, {"5"}, 1000, false, true},
        {"message ends on the last frame", 8, 44100, 1.5, 0, {"6000", "5"}, 6 * 44100, false, false},
        {"empty sequence", 8, 44100, 1.5, 2, {"5", "4", "0"}, 3 * 44100, false, true},
        {"empty timed sequence", 8, 44100, 1.5, 3, {"5", "4", "10000", "0"}, 3 * 44100, false, true},
        {"rate 8000", 8, 8000, 1.5, 1, {"5"}, 16000, true, true},
        {"rate 0", 8, 0, 1.5, 1, {"5"}, 16000, true, true},
        {"rate 14400", 8, 14400, 1.5, 1, {"5"}, 16000, true, true},
        {"rate 200000", 8, 200000, 1.5, 1, {"5"}, 16000, true, true},
        {"alpha 0", 8, 44100, 0.0, 1, {"5"}, 16000, true, true},
        {"alpha -1", 8, 44100, -1.0, 1, {"5"}, 16000, true, true},
        {"alpha NaN", 8, 44100, nan, 1, {"5"}, 16000, true, true},
        {"alpha inf", 8, 44100, inf, 1, {"5"}, 16000, true, true},
        {"alpha 0.67", 8, 44100, 0.67, 1, {"165"}, 16000, true, true},
        {"alpha 1", 8, 44100, 1.0, 1, {"5"}, 16000, true, true},
        {"payload 4", 4, 44100, 1.5, 1, {"5"}, 16000, true, true},
    };
    for (const EncoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int channels : {1, 2}) {
            const auto in = Noise(static_cast<double>(c.frames) / 44100, 44100, channels, 31);
            ASSERT_EQ(in.size(), c.frames * channels);
            const auto out = Encode(in, c.payload, EncoderFor(c.codes, c.kind, c.rate, channels, 0, c.alpha));
            ASSERT_EQ(out.size(), in.size()) << channels;
            EXPECT_EQ(ErrorLines(), c.refused ? 1 : 0);
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
            if (c.refused || c.identical) {
                EXPECT_EQ(out, in) << channels;
            } else {
                // Marked at the start, and the last frame comes out as it went in.
                EXPECT_NE(out, in);
                const size_t frameSamples = 2048u * channels;
                const size_t tail = in.size() % frameSamples ? in.size() % frameSamples : frameSamples;
                EXPECT_TRUE(std::equal(in.end() - tail, in.end(), out.end() - tail));
            }
        }
    }
}

TEST(Scheme0EncoderFaults, MoreThanTwoChannelsWriteNothing) {
    const auto in = Noise(0.5, 44100, 3, 32);
    const auto out = Encode(in, 8, EncoderFor({"5"}, 1, 44100, 3, 0));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(H().reads, 0);
    EXPECT_EQ(ErrorLines(), 1);
}

// Real time (no frame count) ends when the reader runs dry, without window reports.
TEST(Scheme0EncoderFaults, RealTimeEndsWhenTheInputEnds) {
    for (size_t frames : {size_t{0}, size_t{5000}}) {
        Reset(Noise(static_cast<double>(frames) / 44100, 44100, 2, 33));
        auto p = EncoderFor({"5"}, 1, 44100, 2, 0);
        p.totalFrames = 0;
        H().emptyReadsBeforeStop = 1000000;  // only the reader's 0 can end the run
        EncodeWatermarksScheme0(Callbacks(8), p);
        EXPECT_TRUE(H().events.empty());
        EXPECT_TRUE(H().progress.empty());
        EXPECT_LE(H().output.size(), frames * 2);
    }
}

// A single code keeps being marked once its table runs out (live input marks for hours).
TEST(Scheme0EncoderFaults, ASingleCodeKeepsBeingMarkedPastTheEndOfItsTable) {
    const auto in = Noise(10.0, 44100, 1, 39);
    Reset(in);
    auto p = EncoderFor({"5"}, 1, 44100, 1, 0);
    p.totalFrames = static_cast<std::uint32_t>(in.size());
    static CodeSchedule schedule;
    const char* code[] = {"5"};
    ASSERT_EQ(BuildCodeSchedule(code, 1, 1, &schedule, 1, 10, 0), 1);
    SetScheme0Width(0);
    EncodeScheme0Frames(Callbacks(8), &schedule, 1, p);
    const auto& out = H().output;
    ASSERT_EQ(out.size(), in.size());
    // The third message (9.0 s on) is marked as well as the first.
    EXPECT_NE(std::vector<float>(in.begin() + 9 * 44100, in.begin() + 9 * 44100 + 20000),
              std::vector<float>(out.begin() + 9 * 44100, out.begin() + 9 * 44100 + 20000));
}

// The lapped-transform histories start from zero in every run, so the same input gives
// the same output.
TEST(Scheme0EncoderFaults, RepeatedRunsGiveTheSameOutput) {
    const auto in = Noise(1.0, 48000, 2, 34);
    const auto first = Encode(in, 8, EncoderFor({"9"}, 1, 48000, 2, 0));
    Encode(Noise(1.0, 48000, 2, 35), 8, EncoderFor({"3"}, 1, 48000, 2, 0));
    EXPECT_EQ(Encode(in, 8, EncoderFor({"9"}, 1, 48000, 2, 0)), first);
}

TEST(Scheme0EngineFaults, AStopBeforeTheFirstBlockReadsAndWritesNothing) {
    const auto in = Noise(1.0, 44100, 1, 36);
    Reset(in);
    H().emptyReadsBeforeStop = 0;  // the stop query answers at once
    auto e = EncoderFor({"5"}, 1, 44100, 1, 0);
    e.totalFrames = 44100;
    EncodeWatermarksScheme0(Callbacks(8), e);
    EXPECT_EQ(H().reads, 0);
    EXPECT_TRUE(H().output.empty());
    Reset(in);
    H().emptyReadsBeforeStop = 0;
    auto d = FileDecoderFor(44100, 1, 0);
    d.totalFrames = 44100;
    DetectWatermarksScheme0(Callbacks(8), d);
    EXPECT_EQ(H().reads, 0);
    EXPECT_TRUE(H().progress.empty());
}

// The refused rates are exactly those whose bands would reach past the 2048 bins.
TEST(Scheme0DetectorFaults, TheRateFloorsAreTheLowestRatesWhoseBandsFit) {
    BandTable table;
    BuildBandTable(&table, kScheme0MinEncoderRate, 1.0f);
    EXPECT_LE(table.end[119], 2047);
    EXPECT_LE(static_cast<int>(14400.0 / kScheme0MinEncoderRate * 2048), 2047);
    EXPECT_GT(static_cast<int>(14400.0 / (kScheme0MinEncoderRate - 1) * 2048), 2047);
    BuildScaledBandWindows(kScheme0MinDetectorRate);
    EXPECT_EQ(ScaledBandWindows.lastBin, 2047);
    BuildScaledBandWindows(kScheme0MinDetectorRate - 1);
    EXPECT_GT(ScaledBandWindows.lastBin, 2047);
}

struct DecoderCase {
    const char* name;
    int payload;
    int rate;
    int channels;
    double seconds;
    bool refused;
};

// A file decode has no interval: it must neither divide by it nor send updates.
TEST(Scheme0DetectorFaults, FileDecodesEndWithFullProgressAndRefuseUnusableRates) {
    const DecoderCase cases[] = {
        {"mono file", 8, 44100, 1, 2.0, false},
        {"three channels", 8, 44100, 3, 2.0, false},
        {"empty file", 8, 44100, 1, 0.0, false},
        {"payload 4", 4, 44100, 1, 2.0, false},
        {"rate 8000", 8, 8000, 1, 2.0, true},
        {"rate 15040", 8, 15040, 1, 2.0, true},
        {"rate 0", 8, 0, 1, 2.0, true},
        {"rate 200000", 8, 200000, 1, 2.0, true},
    };
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = Noise(c.seconds, 44100, c.channels, 37);
        const auto decisions = DecodeFile(in, c.payload, FileDecoderFor(c.rate, c.channels, 0));
        EXPECT_EQ(ErrorLines(), c.refused ? 1 : 0);
        EXPECT_EQ(H().events.size(), c.refused ? 1u : 0u);
        EXPECT_TRUE(H().raw.empty());
        ASSERT_FALSE(H().progress.empty());
        EXPECT_EQ(H().progress.back(), 1.0);
        for (double f : H().progress) EXPECT_TRUE(f >= 0.0 && f <= 1.0) << f;
        if (c.refused) {
            EXPECT_EQ(H().reads, 0);
        }
    }
}

// A 3-channel file is analysed on every channel: a mark present in all of them is found.
TEST(Scheme0DetectorFaults, AThreeChannelFileIsDecoded) {
    const auto mono = Encode(Noise(5.6, 44100, 1, 38), 8, EncoderFor({"77"}, 1, 44100, 1, 0));
    std::vector<float> three;
    for (float v : mono) three.insert(three.end(), {v, v, v});
    const auto decisions = DecodeFile(three, 8, FileDecoderFor(44100, 3, 0));
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].code, 77u);
}

}  // namespace
