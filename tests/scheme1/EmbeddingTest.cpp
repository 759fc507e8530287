// Chip layout, anti-reverberation filter, spectral embedding, resampling and weights.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {
namespace {

// A full-mode encoder state for a band of bins [startBin, endBin) in a 2048-point frame.
void MakeFullState(EncoderScheme1State& s, u32 totalBits, u32 startBin, u32 endBin) {
    s = EncoderScheme1State{};
    s.totalBits = totalBits;
    // Symbol width follows the payload size: more than 16 bits gives 4-bit symbols, otherwise 2,
    // so 12 bits use 2 and both 18 and 32 use 4.
    s.symbolBits = totalBits > 16 ? 4 : 2;
    s.frameSize = 2048;
    s.halfFrame = 1024;
    s.startBin = startBin;
    s.endBin = endBin;
    // SeedRandom runs just before DrawRunKeys, and the transform, codebook and sequences are built
    // afterwards in this order, from the fields set above.
    SeedRandom(4242);
    DrawRunKeys(s.totalBits, s.symbolBits, &s.randomKey, &s.symbolKey);
    InitScheme1Transform(s);
    InitScheme1Codebook(s);
    BuildScheme1Sequences(s);
}

TEST(Scheme1Chips, MinimalLayoutAlternatesPerBit) {
    EncoderScheme1State s;
    // The layout is built by hand here, with no MakeFullState. Only the fields that
    // BuildScheme1Sequences and CodeToSymbolSequence are given are set.
    s.minimal = true;
    s.totalBits = 4;
    s.symbolBits = 2;
    s.startBin = 100;
    s.endBin = 180;
    s.halfFrame = 256;
    BuildScheme1Sequences(s);
    s.randomKey = 0;
    // Filling with 7 shows that CodeToSymbolSequence writes every bin, because bins outside [100,
    // 180) must come back as 0.
    std::vector<int> chips(256, 7);
    CodeToSymbolSequence(s, chips, 0b1010);
    for (u32 b = 0; b < 256; ++b) {
        int expected = 0;
        if (b >= 100 && b < 180) {
            // The 80 band bins split into 4 bits of 20 bins each. For example, bin 125 is offset
            // 25, which is bit 1 with alternating -1. Code 0b1010 has bit 1 set, so the expected
            // chip is +1. A set bit inverts its slot's alternating pattern, and bits are taken low
            // bit first.
            const u32 bit = (b - 100) / 20;
            const int alternating = (b - 100) % 2 == 0 ? 1 : -1;
            expected = bit % 2 == 0 ? alternating : -alternating;
        }
        EXPECT_EQ(chips[b], expected) << b;
    }
}

TEST(Scheme1Chips, FullLayoutStartsOneBinBelowTheBand) {
    // 18 bits at 4 bits per symbol are four full symbols plus a 2-bit remainder.
    for (u32 totalBits : {12u, 18u, 32u}) {  // 18: a trailing two-bit symbol
        EncoderScheme1State s;
        // Band 25..554 of a 2048-point frame.
        MakeFullState(s, totalBits, 25, 554);
        std::vector<int> chips(1024, 0);
        CodeToSymbolSequence(s, chips, 0x2D5u);
        // The chips form one run of slotCount * chipsPerSlot nonzero values that starts at bin 24,
        // one below startBin 25. The zero checks at bin 23 and at 24 + length bound it on both
        // sides.
        const std::size_t length = std::size_t{s.slotCount} * s.chipsPerSlot;
        EXPECT_EQ(chips[23], 0);
        for (std::size_t b = 24; b < 24 + length; ++b) ASSERT_NE(chips[b], 0) << totalBits << " " << b;
        EXPECT_EQ(chips[24 + length], 0);
        // Every bit, the trailing ones included, changes the chips.
        for (u32 bit = 0; bit < totalBits; ++bit) {
            std::vector<int> other(1024, 0);
            // 0x2D5 fills only 10 bits, so for 12, 18 and 32 bits the high bits are zero. Flipping
            // them must still change the chips, which proves that trailing symbols are encoded.
            CodeToSymbolSequence(s, other, 0x2D5u ^ (1u << bit));
            EXPECT_NE(other, chips) << totalBits << " bit " << bit;
        }
    }
}

// The chips of a key and code are the watermark format that other encoders and
// detectors share. These values come from a separate model of the draw order (random
// key, symbol key, code book, slot permutation) and of the layout, not from this code.
TEST(Scheme1Chips, LayoutOfAKeyAndCodeIsFrozen) {
    struct Case {
        u32 key;
        std::int32_t frameSize, sampleRate, payloadBits, crc;
        u32 code;
        u32 randomKey, symbolKey, firstChip, lastChip;
        const char* head;  // signs of the 48 chips from firstChip
        long weighted;     // sum of (bin + 1) * chip
        int plusCount;
    };
    const Case cases[] = {
        {12345, 2048, 48000, 8, 4, 173, 3490, 0, 24, 455,
         "--+++---+--+--+++-++---+++-+-+-+-+-++-+-+-+-+-+-", -1968, 212},
        {31337, 4096, 44100, 16, 2, 51234, 4069, 8, 54, 1205,  // a trailing 2-bit symbol
         "++-+++-+--+-++-++--++--+-++--++--+--+-++-+---+--", -11648, 576},
    };
    for (const Case& c : cases) {
        Scheme1Request r;
        r.frameSize = c.frameSize;
        r.sampleRate = c.sampleRate;
        r.payloadBits = c.payloadBits;
        r.crc = c.crc;
        r.bandStartHz = 600;
        r.bandEndHz = 13000;
        const Scheme1Settings settings = ValidateScheme1(r);
        ASSERT_TRUE(settings.ok);
        EncoderScheme1State s;
        // The keys are derived from c.key through the settings, and the draws then continue into
        // the codebook and sequence builds in the order listed above.
        StartScheme1Run(s, settings, c.key, false, &s.randomKey, &s.symbolKey);
        InitScheme1Transform(s);
        InitScheme1Codebook(s);
        BuildScheme1Sequences(s);
        EXPECT_EQ(s.randomKey, c.randomKey) << c.key;
        EXPECT_EQ(s.symbolKey, c.symbolKey) << c.key;
        std::vector<int> chips(s.halfFrame, 0);
        const u32 crc = static_cast<u32>(c.crc);
        // The code word is the payload shifted up by the CRC width, with the remainder in the
        // freed low bits. For example, code 173 with CRC 4 gives 2768 plus a 4-bit remainder.
        CodeToSymbolSequence(s, chips, (c.code << crc) + CrcRemainder(c.code, crc));
        u32 first = 0, last = 0;
        bool seen = false;
        long weighted = 0;
        int plus = 0;
        for (u32 b = 0; b < chips.size(); ++b) {
            if (chips[b] == 0) continue;
            if (!seen) first = b;
            seen = true;
            last = b;
            // Weighting by b + 1 rather than b lets a chip at bin 0 still count toward the
            // checksum.
            weighted += static_cast<long>(b + 1) * chips[b];
            plus += chips[b] > 0;
        }
        std::string head;
        // This reads 48 bins from first, so it assumes that many bins remain in the frame. A zero
        // chip in that span would read as '-'.
        for (u32 b = first; b < first + 48; ++b) head += chips[b] > 0 ? '+' : '-';
        EXPECT_EQ(first, c.firstChip) << c.key;
        EXPECT_EQ(last, c.lastChip) << c.key;
        EXPECT_EQ(head, c.head) << c.key;
        EXPECT_EQ(weighted, c.weighted) << c.key;
        EXPECT_EQ(plus, c.plusCount) << c.key;
    }
}

TEST(Scheme1Chips, AntiReverberationClearsAroundTheFourLargestPeaks) {
    Scheme1State s;
    s.halfFrame = 256;
    s.startBin = 40;
    // Magnitudes have halfFrame + 1 entries, one per bin from 0 to 256.
    std::vector<double> magnitude(257, 1.0);
    for (u32 p : {60u, 80u, 100u, 120u, 140u}) magnitude[p] = 5.0;  // five equal peaks
    std::vector<int> chips(256, 1);
    ApplyAntiReverberationFilter(s, chips, magnitude);
    // Of the five equal peaks, only the first four are cleared, so ties keep the earlier bins.
    // Each cleared peak zeroes two bins on either side.
    for (u32 p : {60u, 80u, 100u, 120u})
        for (u32 b = p - 2; b <= p + 2; ++b) EXPECT_EQ(chips[b], 0) << b;
    // Bin 57 is three below peak 60, just outside the ±2 span.
    EXPECT_EQ(chips[57], 1);
    EXPECT_EQ(chips[140], 1);

    // A larger late peak displaces the smallest listed one.
    magnitude[140] = 9.0;
    // The peaks now read 2, 5, 5, 5 and 9. Bin 60 is the smallest of them and is dropped from the
    // four.
    magnitude[60] = 2.0;
    chips.assign(256, 1);
    ApplyAntiReverberationFilter(s, chips, magnitude);
    EXPECT_EQ(chips[140], 0);
    EXPECT_EQ(chips[60], 1);

    // A peak four bins below the band clears down to six bins below it.
    std::vector<double> single(257, 1.0);
    // Bin 36 is startBin - 4, so the peak search reaches below the band. Clearing ±2 around it
    // reaches bin 34, six below startBin.
    single[36] = 3.0;
    chips.assign(256, 1);
    ApplyAntiReverberationFilter(s, chips, single);
    EXPECT_EQ(chips[34], 0);
    EXPECT_EQ(chips[33], 1);
    // A band starting at bin 1 scans and clears only bins that exist.
    s.startBin = 1;
    std::vector<double> low(257, 1.0);
    // The span 1 - 2 .. 1 + 2 would start at bin -1. Only bins 0 to 3 exist in it, and all of them
    // are zeroed.
    low[1] = 4.0;
    chips.assign(256, 1);
    ApplyAntiReverberationFilter(s, chips, low);
    EXPECT_EQ(chips[0], 0);
    EXPECT_EQ(chips[3], 0);
    EXPECT_EQ(chips[4], 1);
}

TEST(Scheme1Embedding, ScalesMarkedBinsAndResynthesisesSkippedFrames) {
    EncoderScheme1State s;
    MakeFullState(s, 12, 25, 554);
    // A flat weight of 2 makes the expected scale depend on alpha alone.
    s.binWeights.assign(1024, 2.0);
    std::mt19937 rng(1);
    std::normal_distribution<double> g;
    std::vector<double> frame(2048);
    for (double& v : frame) v = g(rng);
    // The output is passed through the same transform as the input, so the two spectra can be
    // compared bin by bin.
    auto spectrumOf = [&](const std::vector<double>& x) {
        std::vector<Complex> X(2048);
        for (u32 i = 0; i < 2048; ++i) X[i] = {x[i], 0.0};
        ComplexTransform(s, X.data(), 2048, false);
        return X;
    };
    std::vector<double> magnitude(2048);
    std::vector<Complex> X = spectrumOf(frame);
    // These magnitudes come from the unmodified spectrum and are the reference for the checks
    // below.
    for (u32 j = 0; j < 2048; ++j) magnitude[j] = std::hypot(X[j].re, X[j].im);
    std::vector<int> chips(1024, 0);
    chips[100] = 1;
    chips[200] = -1;

    std::vector<double> out(2048);
    // work is refilled from X before each EmbedSymbols call, so both calls start from the same
    // spectrum.
    std::vector<Complex> work = X;
    // With the last argument true, the output matches the input frame to 1e-12, meaning the frame
    // is only resynthesised.
    EmbedSymbols(s, out, 1.5, work, chips, true);
    for (u32 i = 0; i < 2048; ++i) EXPECT_NEAR(out[i], frame[i], 1e-12);

    work = X;
    EmbedSymbols(s, out, 3.0, work, chips, false);  // gain 2, weight 2
    const std::vector<Complex> Y = spectrumOf(out);
    // A +1 chip multiplies the magnitude by 4, the product of gain and weight. A -1 chip divides
    // it by 4, the phase is kept, and the unmarked bin 300 is unchanged.
    EXPECT_NEAR(std::hypot(Y[100].re, Y[100].im), 4.0 * magnitude[100], 1e-9);
    EXPECT_NEAR(std::hypot(Y[200].re, Y[200].im), magnitude[200] / 4.0, 1e-9);
    EXPECT_NEAR(std::atan2(Y[100].im, Y[100].re), std::atan2(X[100].im, X[100].re), 1e-9);
    EXPECT_NEAR(std::hypot(Y[300].re, Y[300].im), magnitude[300], 1e-9);
}

TEST(Scheme1Embedding, LanczosKernelAndResampling) {
    EXPECT_EQ(LanczosKernel(0.0), 1.0);
    EXPECT_NEAR(LanczosKernel(1.0), 0.0, 1e-15);
    EXPECT_EQ(LanczosKernel(3.0), 0.0);
    // This is the three-lobe Lanczos window: 3·sin(π/2)·sin(π/6)/(π²/4) = 1.5·4/π² ≈ 0.6079.
    EXPECT_NEAR(LanczosKernel(0.5), 3.0 * std::sin(M_PI / 6) / (M_PI * M_PI / 4), 1e-12);
    EXPECT_NEAR(LanczosKernel(0.5), 0.6079, 1e-4);
    std::vector<double> copy(kBinWeightCurveSize);
    // Resampling to the same length reproduces every point to 1e-12.
    LanczosResample(kBinWeightCurve, kBinWeightCurveSize, copy.data(), kBinWeightCurveSize);
    for (int i = 0; i < kBinWeightCurveSize; ++i) EXPECT_NEAR(copy[i], kBinWeightCurve[i], 1e-12);
    // Down to 1024 weights: smooth, within the curve's range.
    std::vector<double> half(1024);
    LanczosResample(kBinWeightCurve, kBinWeightCurveSize, half.data(), 1024);
    for (double w : half) {
        EXPECT_GT(w, 1.29);
        EXPECT_LT(w, 6.01);
    }
    // Half the length maps bin 134 near curve index 268, the curve's least value of about 1.3.
    EXPECT_NEAR(half[134], 1.3, 1e-3);
}

TEST(Scheme1Embedding, BinWeightCurvePassesThroughItsPointsWithFiveTurningPoints) {
    const std::pair<int, double> points[] = {
        {0, 2.74961325062731}, {1, 2.44640850862371}, {2, 2.23187457724758}, {4, 2.00568406083528},
        {64, 1.381444},        {128, 1.453838},       {268, 1.30000023280869}, {512, 1.502852},
        {768, 1.675581},       {1024, 1.591611},      {1536, 2.64365},         {1792, 4.058347},
        {2047, 6.0}};
    for (const auto& [i, v] : points) EXPECT_NEAR(kBinWeightCurve[i], v, 1e-6) << i;
    std::vector<int> turns;
    for (int i = 1; i + 1 < kBinWeightCurveSize; ++i) {
        EXPECT_GE(kBinWeightCurve[i], 1.3);
        EXPECT_LE(kBinWeightCurve[i], 6.0);
        const double a = kBinWeightCurve[i] - kBinWeightCurve[i - 1];
        const double b = kBinWeightCurve[i + 1] - kBinWeightCurve[i];
        // Only strict sign changes of the step count as turns, so a flat step is never counted.
        if ((a < 0 && b > 0) || (a > 0 && b < 0)) turns.push_back(i);
    }
    // The turns alternate: minimum at 68, maximum at 135, minimum at 268, maximum at 852 and
    // minimum at 1066.
    EXPECT_EQ(turns, (std::vector<int>{68, 135, 268, 852, 1066}));
    EXPECT_NEAR(kBinWeightCurve[68], 1.380, 1e-3);
    EXPECT_NEAR(kBinWeightCurve[852], 1.686, 1e-3);
}

}  // namespace
}  // namespace tonvane::scheme1
