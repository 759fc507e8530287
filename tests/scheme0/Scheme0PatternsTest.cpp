/*
 * Checks the scheme 0 pattern functions against fixed values and against each other: the
 * generator's first draws, the pattern seeds, the chips per message at each payload width, the
 * codebooks, and the agreement of encoder patterns with detector patterns. These functions work
 * through shared state set by SetScheme0Width, SeedRandom2 and BuildBandPermutations, so each test
 * first sets the width and seeds. The tests then build band permutations before the detector and
 * encoder patterns that read them.
 */
#include "engine/scheme0/Scheme0Patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/CodeSchedule.h"

using namespace tonvane;

namespace {

TEST(Scheme0Random, SeedZeroGivesTheKnownFirstDraws) {
    // Pins the first three draws after seeding with 0, so any change to the generator shows up
    // here.
    SeedRandom2(0);
    EXPECT_EQ(NextRandom2(), 38);
    EXPECT_EQ(NextRandom2(), 7719);
    EXPECT_EQ(NextRandom2(), 21238);
}

// The seeds are part of the watermark format: marked files stay readable only while
// these values hold.
TEST(Scheme0Random, PatternSeedsAreFrozen) {
    // Expected seeds for each of the four h values under keys 0 and 1234.
    const std::uint32_t key0[4] = {0u, 3668339987u, 4055616904u, 1161830751u};
    const std::uint32_t key1234[4] = {5613710u, 1540082901u, 1115820770u, 3027794613u};
    for (int h = 0; h < 4; ++h) {
        EXPECT_EQ(PatternSeed(0, h), key0[h]) << h;
        EXPECT_EQ(PatternSeed(1234, h), key1234[h]) << h;
    }
    EXPECT_GT(kPatternSeedM, 1);
}

struct PayloadCase { int payload; int K; };

TEST(Scheme0Patterns, ChipsPerMessageByPayload) {
    for (PayloadCase c : {PayloadCase{8, 24}, {10, 12}, {12, 48}, {16, 48}, {20, 64},
                          {24, 40}, {28, 48}, {32, 56}, {4, 0}}) {
        // The width is the payload minus 8, so payload 4 gives width -4, which yields 0 chips.
        SetScheme0Width(c.payload - 8);
        EXPECT_EQ(Scheme0Chips(), c.K) << c.payload;
    }
}

TEST(Scheme0Patterns, CodebooksAreBalancedAndDistinct) {
    for (int c : {4, 6}) {
        std::set<std::vector<int>> words;
        for (int r = 0; r < CodebookWords(c); ++r) {
            std::vector<int> w;
            for (int i = 0; i < c; ++i) w.push_back(CodebookChip(c, r, i));
            // Each word of 4 or 6 chips has exactly c/2 ones, and the set size matching
            // CodebookWords shows no two rows are equal.
            EXPECT_EQ(std::count(w.begin(), w.end(), 1), c / 2) << c << " " << r;
            words.insert(w);
        }
        EXPECT_EQ(static_cast<int>(words.size()), CodebookWords(c));
    }
    // In the 2-chip codebook, row 0's chips sum to 2 and row 1's sum to 0.
    EXPECT_EQ(CodebookChip(2, 0, 0) + CodebookChip(2, 0, 1), 2);
    EXPECT_EQ(CodebookChip(2, 1, 0) + CodebookChip(2, 1, 1), 0);
    // The 6-chip words in order: 110010, 110001, 101010, ...
    const char* first[] = {"110010", "110001", "101010", "101001", "100110"};
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(CodebookChip(6, r, i), first[r][i] - '0') << r;
}

TEST(Scheme0Patterns, PayloadFourDrawsNothing) {
    SetScheme0Width(-4);
    BuildBandPermutations(77);
    SeedRandom2(5);
    // Records the first draw after seeding with 5. After BuildBandPermutations(5) the next draw
    // must equal it, so at this width that build makes no draws after reseeding.
    const std::int32_t expected = NextRandom2();
    SeedRandom2(5);
    BuildBandPermutations(5);  // reseeds with the key and draws nothing more
    EXPECT_EQ(NextRandom2(), expected);
}

// The encoder's pattern is the detector's raw chip XOR the band's permuted low bit, and
// codes that differ only in low bits differ exactly where those bits sit.
TEST(Scheme0Patterns, EncoderAndDetectorAgree) {
    for (int payload : {8, 20, 32}) {
        SetScheme0Width(payload - 8);
        const int L = Scheme0LowBits(), c = ChipsPerSymbol(payload - 8), K = Scheme0Chips();
        BandTable table;
        BuildBandTable(&table, 44100, 1.0f);
        const std::uint32_t key = 1234;
        BuildBandPermutations(key);
        for (int j = 0; j < 120; ++j) {
            std::vector<int> row(BandPermutations[j], BandPermutations[j] + L);
            std::sort(row.begin(), row.end());
            // The first L entries of every band's permutation must be exactly 0..L-1, so each low
            // bit is assigned once.
            for (int i = 0; i < L; ++i) ASSERT_EQ(row[i], i) << payload << " band " << j;
        }
        BuildDetectorPatterns(key);
        // lowB is 0x6, differing from lowA only in bits 0 and 1.
        const std::uint32_t high = 11, lowA = 0x5, lowB = 0x5 ^ 0x3;
        BuildEncoderPatterns(key, high, lowA, table);
        // Copies the first pattern because the second build overwrites EncoderPattern. The array
        // has 64 columns per row, so row b, chip n sits at b*64+n.
        std::vector<float> a(&EncoderPattern[0][0], &EncoderPattern[0][0] + 2048 * 64);
        BuildEncoderPatterns(key, high, lowB, table);
        for (int j = 0; j < 120; ++j) {
            for (int n = 0; n < K; ++n) {
                // Chip n belongs to symbol n/c, and the band permutation maps that symbol to a
                // low-bit position. For example, with c = 4, chip 9 reads BandPermutations[j][2].
                const int bitPos = BandPermutations[j][n / c];
                const int bitA = (lowA >> bitPos) & 1, bitB = (lowB >> bitPos) & 1;
                // Encoder rows are indexed by the band's start row, not by the band number.
                const int b = table.start[j];
                ASSERT_EQ(a[b * 64 + n], static_cast<float>(DetectorPattern[j][n][high] ^ bitA));
                ASSERT_EQ(EncoderPattern[b][n], static_cast<float>(DetectorPattern[j][n][high] ^ bitB));
            }
        }
        // Different high parts give different chip families.
        int differ = 0;
        for (int j = 0; j < 120; ++j)
            for (int n = 0; n < K; ++n) differ += DetectorPattern[j][n][0] != DetectorPattern[j][n][1];
        // For payload 8, K is 24, so 2880 chips are compared and more than 720 must differ.
        EXPECT_GT(differ, 120 * K / 4);
    }
}

}  // namespace
