// Generator, CRC, transforms, correlation and bit packing of scheme 1.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {
namespace {

// Seeding with 1 must give exactly this sequence; encoder and detector build their tables from
// these draws, so any change to the generator makes marks from one undecodable by the other.
TEST(Scheme1Generator, FollowsTheClassicRandSequence) {
    SeedRandom(1);
    EXPECT_EQ(NextRandom(32768), 41u);
    EXPECT_EQ(NextRandom(32768), 18467u);
    EXPECT_EQ(NextRandom(32768), 6334u);
    // A draw from a range of 1 yields 0 and still advances the state.
    SeedRandom(1);
    // With range 1 the only result is 0, yet the next draw is the second value of the seed-1
    // sequence, so the range-1 draw consumed one state step.
    EXPECT_EQ(NextRandom(1), 0u);
    EXPECT_EQ(NextRandom(32768), 18467u);
}

TEST(Scheme1Crc, RemainderIdentities) {
    for (u32 v : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        // Widths 0 and 40 both give a zero remainder for every tested value.
        EXPECT_EQ(CrcRemainder(v, 0), 0u);
        EXPECT_EQ(CrcRemainder(v, 40), 0u);
        // Widths without a polynomial leave the word unchecked instead of indexing past the table.
        EXPECT_EQ(CrcRemainder(v, 1), 0u);
        EXPECT_EQ(CrcRemainder(v, 16), 0u);
    }
    std::mt19937 rng(3);
    for (u32 width : {2u, 4u, 8u}) {
        for (int i = 0; i < 2000; ++i) {
            // Shifting the 32-bit draw right by the width leaves the top bits clear, so code <<
            // width keeps every code bit.
            const u32 code = rng() >> width;
            // Appending a code's own remainder as its low bits must give a word whose remainder is
            // zero; the encoder builds words this way and the detector checks them this way.
            EXPECT_EQ(CrcRemainder((code << width) + CrcRemainder(code, width), width), 0u) << width;
        }
    }
    // Width 6 covers only the low 30 bits.
    for (u32 v : {0x12345u, 0x3ABCDEFu})
        EXPECT_EQ(CrcRemainder(v | 0xC0000000u, 6), CrcRemainder(v, 6));
    // The remainders themselves are shared with every other encoder and detector (the
    // identities above hold for any polynomial); worked out apart from this code.
    struct Known {
        u32 value, width, remainder;
    } const known[] = {{173, 2, 2},         {173, 6, 62},        {173, 8, 176},       {1, 8, 0x31},
                       {0xDEADBEEF, 2, 0}, {0xDEADBEEF, 4, 10}, {0xDEADBEEF, 6, 32}, {0xDEADBEEF, 8, 190}};
    // These fixed values pin the polynomial of each width. For example, value 1 with width 8 must
    // give 0x31.
    for (const Known& k : known) EXPECT_EQ(CrcRemainder(k.value, k.width), k.remainder) << k.value << " " << k.width;
    // A single flipped bit is always caught by the 8-bit CRC.
    const u32 word = (0x5A5Au << 8) + CrcRemainder(0x5A5Au, 8);
    for (int b = 0; b < 24; ++b) EXPECT_NE(CrcRemainder(word ^ (1u << b), 8), 0u);
}

// Builds a minimal state for the transform tests. The sub-frame size is n / 16, for example 16 for
// n = 256, and it must be set before InitScheme1Transform.
Scheme1State TransformState(u32 n) {
    Scheme1State s;
    s.frameSize = n;
    s.halfFrame = n / 2;
    s.subFrameSize = n / 16;
    InitScheme1Transform(s);
    return s;
}

TEST(Scheme1Transforms, ComplexTransformOfAnImpulseAndRoundTrip) {
    // The tables are built once for 256, and the same state then transforms lengths 256, 128 and
    // 16, so shorter power-of-two lengths are accepted.
    Scheme1State s = TransformState(256);
    for (u32 n : {256u, 128u, 16u}) {
        std::vector<Complex> x(n);
        // A unit impulse at index 0 must transform to all ones with zero imaginary part.
        x[0] = {1.0, 0.0};
        ComplexTransform(s, x.data(), n, false);
        for (const Complex& c : x) {
            EXPECT_NEAR(c.re, 1.0, 1e-12);
            EXPECT_NEAR(c.im, 0.0, 1e-12);
        }
        std::mt19937 rng(n);
        std::normal_distribution<double> g;
        std::vector<Complex> y(n), orig;
        for (Complex& c : y) c = {g(rng), g(rng)};
        orig = y;
        // The forward transform matches the direct sum.
        std::vector<Complex> f = y;
        ComplexTransform(s, f.data(), n, false);
        // For every tested n, k is 5, which is a bin off the symmetric positions.
        const u32 k = 5 % n;
        double re = 0, im = 0;
        for (u32 m = 0; m < n; ++m) {
            // The negative exponent fixes the forward direction's sign convention.
            const double a = -2.0 * M_PI * k * m / n;
            re += orig[m].re * std::cos(a) - orig[m].im * std::sin(a);
            im += orig[m].re * std::sin(a) + orig[m].im * std::cos(a);
        }
        EXPECT_NEAR(f[k].re, re, 1e-9);
        EXPECT_NEAR(f[k].im, im, 1e-9);
        ComplexTransform(s, y.data(), n, false);
        // Forward then inverse must restore the input to within 1e-12, so the inverse carries the
        // 1/n scaling.
        ComplexTransform(s, y.data(), n, true);
        for (u32 i = 0; i < n; ++i) {
            EXPECT_NEAR(y[i].re, orig[i].re, 1e-12);
            EXPECT_NEAR(y[i].im, orig[i].im, 1e-12);
        }
    }
}

TEST(Scheme1Transforms, RealTransformMatchesTheComplexOne) {
    Scheme1State s = TransformState(512);
    std::mt19937 rng(9);
    std::normal_distribution<double> g;
    std::vector<double> x(512);
    for (double& v : x) v = g(rng);
    std::vector<Complex> full(512), half(512);
    for (u32 i = 0; i < 512; ++i) full[i] = {x[i], 0.0};
    ComplexTransform(s, full.data(), 512, false);
    // Only bins 0 to n/2 are compared. For real input the remaining bins are conjugates of these,
    // so 257 bins describe all 512.
    RealTransform(s, x.data(), half.data());
    for (u32 k = 0; k <= 256; ++k) {
        EXPECT_NEAR(half[k].re, full[k].re, 1e-10) << k;
        EXPECT_NEAR(half[k].im, full[k].im, 1e-10) << k;
    }
}

TEST(Scheme1Transforms, CosineTransformPairAndLifter) {
    DetectorScheme1State s;
    s.frameSize = 512;
    s.halfFrame = 256;
    InitScheme1Transform(s);
    std::mt19937 rng(5);
    std::normal_distribution<double> g;
    std::vector<double> x(256);
    for (double& v : x) v = g(rng);
    std::vector<double> y = x;
    ForwardCosineTransform(s, y);
    for (u32 k : {0u, 1u, 77u, 255u}) {
        double direct = 0.0;
        // The direct sum is the unscaled type-II cosine transform over N = 256, with angle
        // pi(2m+1)k/(2N).
        for (u32 m = 0; m < 256; ++m) direct += x[m] * std::cos(M_PI * (2 * m + 1) * k / 512.0);
        EXPECT_NEAR(y[k], direct, 1e-9);
    }
    // The lifter equals clearing the ten lowest coefficients and transforming back.
    std::vector<double> cleared = y;
    std::fill(cleared.begin(), cleared.begin() + 10, 0.0);
    InverseCosineTransform(s, cleared);
    // The inverse must restore x, so its scaling undoes the forward transform's sum.
    InverseCosineTransform(s, y);
    // CepstralLifter works in place on levelSpectrum, so the input is loaded there before the
    // call.
    s.levelSpectrum = x;
    CepstralLifter(s);
    for (u32 m = 0; m < 256; ++m) {
        EXPECT_NEAR(y[m], x[m], 1e-10);
        EXPECT_NEAR(s.levelSpectrum[m], cleared[m], 1e-10);
    }
}

TEST(Scheme1Numeric, CorrelationAndSignPacking) {
    const std::vector<double> v = {0.5, -1.0, 2.0};
    EXPECT_NEAR(NormalizedCorrelation(v, v), 1.0, 1e-15);
    // Worked example: the dot product is 0.5 + 1 + 2 = 3.5, the squared norms are 5.25 and 3, so
    // the result is 3.5 / sqrt(15.75).
    EXPECT_NEAR(NormalizedCorrelation(v, std::vector<int>{1, -1, 1}), 3.5 / std::sqrt(5.25 * 3.0), 1e-15);
    // An all-zero vector has zero norm, so the quotient is 0/0 and must be NaN.
    EXPECT_TRUE(std::isnan(NormalizedCorrelation(std::vector<double>(3, 0.0), v)));
    // The signs +, -, + give bits 1, 0, 1, which is 5.
    EXPECT_EQ(SignsToBits(v, 0), 5u);
    // This case shows that the earlier element takes the higher bit.
    EXPECT_EQ(SignsToBits({0.0, 1.0}, 0), 1u);  // zero counts as 0
    EXPECT_EQ(SignsToBits(v, 2), 2u);
    // IntegerLog2 floors, so 1023 gives 9 and 1024 gives 10; the input 0 is mapped to 0.
    EXPECT_EQ(IntegerLog2(0), 0u);
    EXPECT_EQ(IntegerLog2(1024), 10u);
    EXPECT_EQ(IntegerLog2(1023), 9u);
}

}  // namespace
}  // namespace tonvane::scheme1
