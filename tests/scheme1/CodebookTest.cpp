// Code-book lengths, candidate patterns, rotations, slot permutation and threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {
namespace {

// Gives each of totalBits bits binsPerBit bins starting at bin 1. For example, 44 bins per bit and
// 12 bits end at bin 529. More than 16 bits uses 4-bit symbols, otherwise 2.
Scheme1State CodebookState(u32 binsPerBit, u32 totalBits = 1, bool minimal = false) {
    Scheme1State s;
    s.totalBits = totalBits;
    s.symbolBits = totalBits > 16 ? 4 : 2;
    s.startBin = 1;
    s.endBin = 1 + binsPerBit * totalBits;
    s.minimal = minimal;
    return s;
}

TEST(Scheme1Codebook, DimensionLengthsFollowTheBinsPerBit) {
    struct Case {
        u32 binsPerBit, d0, d1, d2;
    } const cases[] = {
        {30, 3, 3, 3}, {40, 4, 3, 3}, {26, 3, 3, 2}, {9, 2, 2, 2},
        // Exact cubes keep (c, c, c), whatever the platform's pow would give.
        {27, 3, 3, 3}, {64, 4, 4, 4}, {125, 5, 5, 5}, {44, 4, 3, 3},
    };
    // In every case the three lengths multiply to at most binsPerBit: 40 gives 4·3·3 = 36 and 26
    // gives 3·3·2 = 18.
    for (const Case& c : cases) {
        Scheme1State s = CodebookState(c.binsPerBit);
        SeedRandom(7);
        InitScheme1Codebook(s);
        EXPECT_EQ(s.slotsPerBit, c.d0) << c.binsPerBit;
        EXPECT_EQ(s.sampleCount, c.d0 + 1) << c.binsPerBit;
        EXPECT_EQ(s.codebook[1][0].size(), c.d1) << c.binsPerBit;
        EXPECT_EQ(s.codebook[2][0].size(), c.d2) << c.binsPerBit;
        EXPECT_EQ(s.chipsPerSlot, c.d1 * c.d2) << c.binsPerBit;
    }
    EXPECT_EQ(IntegerCubeRoot(63), 3u);
    EXPECT_EQ(IntegerCubeRoot(64), 4u);
    // The cube root is floored: 1625³ = 4,291,015,625 fits in 32 bits, while 1626³ exceeds it.
    EXPECT_EQ(IntegerCubeRoot(4294967295u), 1625u);
}

TEST(Scheme1Codebook, RunLimitedPatterns) {
    using P = std::vector<std::vector<int>>;
    // As listed, every pattern starts with -1, none has three equal entries in a row, and they are
    // ordered with -1 before 1.
    EXPECT_EQ(BuildRunLimitedPatterns(4, 3, 500),
              (P{{-1, -1, 1, -1}, {-1, -1, 1, 1}, {-1, 1, -1, -1}, {-1, 1, -1, 1}, {-1, 1, 1, -1}}));
    EXPECT_EQ(BuildRunLimitedPatterns(1, 3, 500), (P{{-1}}));
    EXPECT_EQ(BuildRunLimitedPatterns(2, 3, 500), (P{{-1, -1}, {-1, 1}}));
    EXPECT_EQ(BuildRunLimitedPatterns(3, 3, 500), (P{{-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}}));
    // The third argument caps how many patterns are returned.
    EXPECT_EQ(BuildRunLimitedPatterns(12, 3, 20).size(), 20u);
}

TEST(Scheme1Codebook, SequencesRotationsAndDrawCount) {
    Scheme1State s = CodebookState(44, 12);
    SeedRandom(99);
    InitScheme1Codebook(s);
    BuildScheme1Sequences(s);
    EXPECT_EQ(s.signRotations[0], (std::array<int, 5>{-1, -1, -1, 1, -1}));
    EXPECT_EQ(s.signRotations[1], (std::array<int, 5>{-1, -1, -1, -1, 1}));
    EXPECT_EQ(s.signRotations[3], (std::array<int, 5>{-1, 1, -1, -1, -1}));
    // 44 bins per bit give 4 slots per bit, so 12 bits have 48 slots.
    ASSERT_EQ(s.slotCount, 12u * 4u);
    // The slots of all bits are a permutation of 0 .. slotCount - 1.
    std::vector<u32> all;
    for (const auto& slots : s.bitSlots) all.insert(all.end(), slots.begin(), slots.end());
    std::sort(all.begin(), all.end());
    for (u32 i = 0; i < s.slotCount; ++i) EXPECT_EQ(all[i], i);
    // Set-up drew two values per code-book entry and one per slot, nothing else.
    const u32 next = NextRandom(32768);
    SeedRandom(99);
    // Replays 24 + 48 = 72 draws from the same seed. The check relies on each draw moving the
    // generator one step whatever its bound.
    for (u32 i = 0; i < 3 * 4 * 2 + s.slotCount; ++i) NextRandom(2);
    EXPECT_EQ(NextRandom(32768), next);

    // Same key, same tables.
    Scheme1State again = CodebookState(44, 12);
    SeedRandom(99);
    InitScheme1Codebook(again);
    BuildScheme1Sequences(again);
    EXPECT_EQ(again.codebook, s.codebook);
    EXPECT_EQ(again.bitSlots, s.bitSlots);

    // The symbol-2 pattern is the row-major outer product of code-book entries [1][2] and [2][2]:
    // 3 × 3 = 9 chips.
    const std::vector<int> pattern = BuildSymbolPattern(s, 2);
    ASSERT_EQ(pattern.size(), 9u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(pattern[i * 3 + j], s.codebook[1][2][i] * s.codebook[2][2][j]);
}

TEST(Scheme1Codebook, MinimalModeDrawsNothingAndAlternates) {
    Scheme1State s = CodebookState(20, 4, true);
    s.decimation = 2;
    SeedRandom(5);
    InitScheme1Codebook(s);
    BuildScheme1Sequences(s);
    // Reseeding with 5 gives the same next value, so minimal set-up drew nothing from the
    // generator.
    const u32 next = NextRandom(32768);
    SeedRandom(5);
    EXPECT_EQ(next, NextRandom(32768));
    // 20 bins per bit with decimation 2 give a pattern of 10 entries: +1, -1, … starting at +1.
    ASSERT_EQ(s.minimalPattern.size(), 10u);
    for (u32 i = 0; i < 10; ++i) {
        EXPECT_EQ(s.minimalPattern[i], i % 2 ? -1 : 1);
        EXPECT_EQ(s.minimalNegPattern[i], -s.minimalPattern[i]);
    }
}

TEST(Scheme1Codebook, ThresholdComesFromThisRunsPValueOnly) {
    Scheme1State s = CodebookState(44);
    s.pvalue = 0.1;
    InitScheme1Codebook(s);
    // 2.353 is the t quantile matching p = 0.1 at three degrees of freedom.
    EXPECT_NEAR(s.tThreshold, 2.353, 1e-3);  // three degrees of freedom
    // No significance test asked: the threshold is 0, not the previous run's value.
    s.pvalue = 0.0;
    InitScheme1Codebook(s);
    EXPECT_EQ(s.tThreshold, 0.0);
    // A p-value of 1 has no exact quantile; the search still ends, near 0.
    s.pvalue = 1.0;
    InitScheme1Codebook(s);
    EXPECT_LT(s.tThreshold, 0.1);
}

}  // namespace
}  // namespace tonvane::scheme1
