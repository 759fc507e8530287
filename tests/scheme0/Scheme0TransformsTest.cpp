/*
 * Checks the scheme-0 signal routines against direct formulas and fixed expected values. The
 * complex FFT is checked against a naive DFT, DCT-IV and DST-IV against their defining sums and as
 * their own inverses, and MCLT analysis plus synthesis must return the input. The remaining tests
 * cover the block stationarity check, the band tables, chips per symbol, and the masking threshold
 * and log-spectrum lift. Each test calls the library functions directly on buffers it builds
 * itself. The MCLT test carries its two history buffers across calls, so analysis and synthesis
 * run in pairs, frame after frame, starting from zeroed histories.
 */
#include "engine/scheme0/Scheme0Transforms.h"

#include "engine/scheme0/Scheme0Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace tonvane;

namespace {

// A fixed seed gives the same values on every run, drawn uniformly from [-1, 1).
std::vector<float> RandomValues(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

// Returns the largest absolute difference over a's length, computed in double; b must be at least
// as long as a.
double MaxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    return d;
}

TEST(Scheme0Fft, MatchesTheDirectDftAndTransformsAConstantToOneBin) {
    for (int n : {1, 2, 4, 8, 64, 1024}) {
        // Holds n complex values interleaved as re, im, hence 2n floats; each size n gets its own
        // seed.
        const auto x = RandomValues(2 * n, static_cast<unsigned>(n));
        auto y = x;
        ComplexFft(y.data(), n);
        double worst = 0;
        for (int k = 0; k < n; ++k) {
            double re = 0, im = 0;
            for (int m = 0; m < n; ++m) {
                // This is the angle of e^(-2πi·mk/n); the two lines below add the real and
                // imaginary parts of x[m] times that factor.
                const double a = -2 * M_PI * m * k / n;
                re += x[2 * m] * std::cos(a) - x[2 * m + 1] * std::sin(a);
                im += x[2 * m] * std::sin(a) + x[2 * m + 1] * std::cos(a);
            }
            worst = std::max({worst, std::fabs(re - y[2 * k]), std::fabs(im - y[2 * k + 1])});
        }
        // The tolerance grows with n: 1e-4 up to n = 127, and for n = 1024 it is 1e-4 · 16 =
        // 1.6e-3.
        EXPECT_LT(worst, 1e-4 * std::max(1, n / 64)) << n;
    }
    // The input is 256 samples of 1 + 0i. All of it must land in bin 0 as 256, with every other
    // real and imaginary output near zero.
    std::vector<float> ones(2 * 256, 0.0f);
    for (int i = 0; i < 256; ++i) ones[2 * i] = 1.0f;
    ComplexFft(ones.data(), 256);
    EXPECT_NEAR(ones[0], 256.0f, 1e-3);
    for (size_t i = 1; i < ones.size(); ++i) EXPECT_NEAR(ones[i], 0.0f, 1e-3) << i;
}

TEST(Scheme0Fft, Dct4AndDst4MatchTheirDefinitionsAndAreTheirOwnInverses) {
    for (int n : {8, 64, 2048}) {
        const auto x = RandomValues(n, 99);
        for (bool sine : {false, true}) {
            auto y = x;
            sine ? Dst4(y.data(), n) : Dct4(y.data(), n);
            // The direct sum costs n² terms, so for n = 2048 only the round trip below is checked.
            if (n <= 64) {
                for (int k = 0; k < n; ++k) {
                    double s = 0;
                    for (int m = 0; m < n; ++m) {
                        const double a = M_PI / n * (m + 0.5) * (k + 0.5);
                        s += x[m] * (sine ? std::sin(a) : std::cos(a));
                    }
                    // The sqrt(2/n) scale makes each transform orthonormal, which is why applying
                    // it twice at the next call returns x.
                    EXPECT_NEAR(y[k], std::sqrt(2.0 / n) * s, 1e-5) << n << (sine ? " sine " : " cos ") << k;
                }
            }
            sine ? Dst4(y.data(), n) : Dct4(y.data(), n);
            EXPECT_LT(MaxAbsDiff(x, y), 1e-5) << n << sine;
        }
    }
}

// Analysis then synthesis, frame after frame from zero histories, gives the input back
// one frame late; the first output is the zero history's.
TEST(Scheme0Mclt, ReproducesTheInputOneFrameLate) {
    constexpr int n = 2048;
    // Each history buffer holds 3n/2 floats and starts at zero; ha belongs to analysis and hs to
    // synthesis.
    std::vector<float> window(n), ha(3 * n / 2, 0.0f), hs(3 * n / 2, 0.0f), c(n), s(n), out(n);
    SineWindow(window.data(), n);
    std::vector<std::vector<float>> frames;
    for (unsigned f = 0; f < 4; ++f) frames.push_back(RandomValues(n, 10 + f));
    for (size_t f = 0; f < frames.size(); ++f) {
        McltAnalysis(c.data(), s.data(), frames[f].data(), ha.data(), window.data(), n);
        McltSynthesis(c.data(), s.data(), out.data(), hs.data(), window.data(), n);
        if (f == 0) EXPECT_LT(MaxAbsDiff(out, std::vector<float>(n, 0.0f)), 1e-5);
        else EXPECT_LT(MaxAbsDiff(out, frames[f - 1]), 1e-5) << f;
    }
    // A unit impulse at sample m comes out at sample m of the second output frame.
    std::fill(ha.begin(), ha.end(), 0.0f);
    std::fill(hs.begin(), hs.end(), 0.0f);
    std::vector<float> impulse(n, 0.0f), zeros(n, 0.0f);
    impulse[777] = 1.0f;
    McltAnalysis(c.data(), s.data(), impulse.data(), ha.data(), window.data(), n);
    McltSynthesis(c.data(), s.data(), out.data(), hs.data(), window.data(), n);
    // Feeding zeros pushes the impulse out of the histories, so it shows up in this second output
    // frame.
    McltAnalysis(c.data(), s.data(), zeros.data(), ha.data(), window.data(), n);
    McltSynthesis(c.data(), s.data(), out.data(), hs.data(), window.data(), n);
    EXPECT_LT(MaxAbsDiff(out, impulse), 1e-6);
}

TEST(Scheme0Stationarity, ALastBlock13TimesLouderIsNotStationary12TimesIs) {
    struct Case { float factor; int expected; };
    for (Case cs : {Case{13.0f, 0}, Case{12.0f, 1}, Case{1.0f, 1}, Case{0.0f, 1}}) {
        std::vector<float> frame(2048, 0.01f);
        // The frame alternates ±0.01 at every sample, and factor 0 zeroes the whole frame. An
        // all-silent block must still count as stationary.
        for (int i = 0; i < 2048; ++i) frame[i] = (i % 2 ? 0.01f : -0.01f) * (cs.factor == 0.0f ? 0.0f : 1.0f);
        // Only the last 256 samples are scaled. A factor of 13 flips the result to 0, while 12 and
        // below keep it at 1.
        for (int i = 1792; i < 2048; ++i) frame[i] *= cs.factor;
        EXPECT_EQ(IsStationaryBlock(frame.data()), cs.expected) << cs.factor;
    }
}

TEST(Scheme0Tables, BandTableAt44100Hz) {
    BandTable t;
    BuildBandTable(&t, 44100, 1.0f);
    // At 44100 Hz band 0 covers bins 185..187 and band 1 is a single bin, 188.
    EXPECT_EQ(t.start[0], 185);
    EXPECT_EQ(t.end[0], 187);
    EXPECT_EQ(t.start[1], 188);
    EXPECT_EQ(t.end[1], 188);
    EXPECT_EQ(t.end[119], 668);
    EXPECT_EQ(t.start[118], 651);
    EXPECT_EQ(t.end[118], 659);
    for (int i = 0; i < 119; ++i) {
        // The bands are contiguous, so there are no gaps or overlaps. Each centre is the floored
        // midpoint, e.g. band 0: (185 + 187) / 2 = 186.
        EXPECT_EQ(t.start[i + 1], t.end[i] + 1);
        EXPECT_EQ(t.centre[i], (t.start[i] + t.end[i]) / 2);
    }
    BuildBandTable(&t, 48000, 1.0f);
    // At 48000 Hz the same bands fall on lower bins: the first starts at 170 and the last ends at
    // 614.
    EXPECT_EQ(t.start[0], 170);
    EXPECT_EQ(t.end[119], 614);
    // The curve keeps both endpoints fixed for this parameter.
    EXPECT_FLOAT_EQ(WarpCurve(0.0f, 1.9403775f), 0.0f);
    EXPECT_FLOAT_EQ(WarpCurve(1.0f, 1.9403775f), 1.0f);
}

TEST(Scheme0Tables, ChipsPerSymbolByPayload) {
    const int expected[][2] = {{4, 2}, {8, 6}, {10, 2}, {12, 6}, {16, 4}, {20, 4},
                               {24, 2}, {28, 2}, {32, 2}, {14, 2}};
    // The first column is passed minus 8. For example, {16, 4} means ChipsPerSymbol(8) must be 4.
    for (const auto& e : expected) EXPECT_EQ(ChipsPerSymbol(e[0] - 8), e[1]) << e[0];
}

TEST(Scheme0Masking, ThresholdFollowsLoudBandsAndNeverFallsBelowTheFloor) {
    BuildHearingThresholdBins(44100);
    // The hearing threshold dips around 3.3 kHz and rises steeply at both ends.
    EXPECT_LT(HearingThreshold(3300.0f), HearingThreshold(1000.0f));
    EXPECT_GT(HearingThreshold(100.0f), HearingThreshold(1000.0f));
    EXPECT_GT(HearingThreshold(16000.0f), HearingThreshold(3300.0f));
    // The threshold starts at -1, so any bin MaskingThreshold left unwritten fails the floor check
    // below.
    std::vector<float> power(2048, 1e-6f), threshold(2048, -1.0f);
    for (int i = 400; i < 420; ++i) power[i] = 10.0f;  // a loud band near 4.4 kHz
    MaskingThreshold(threshold.data(), power.data(), 2048, 44100);
    // The floor is 10^-8, with 0.1% slack for float rounding.
    for (float v : threshold) EXPECT_GE(v, std::pow(10.0f, -8.0f) * 0.999f);
    EXPECT_GT(threshold[410], 100.0f * threshold[100]);  // masked far above the quiet bins
    EXPECT_GT(threshold[440], threshold[300]);          // spreads upward more than downward
}

// Band-limited recordings now and then give a bin of exactly zero power in a loud frame;
// it must not spoil the levels of the other bins.
TEST(Scheme0Masking, AZeroPowerBinLeavesTheLiftedLevelsFinite) {
    const auto noise = RandomValues(2048, 7);
    std::vector<float> level(2048);
    // Every bin's power is at least 0.01, which is -20 dB going by the last check.
    for (int i = 0; i < 2048; ++i) level[i] = PowerLevel(0.01f + noise[i] * noise[i]);
    // Bin 2000 gets the level of zero power, the case the lift has to survive.
    level[2000] = PowerLevel(0.0f);
    LiftLogSpectrum(level.data());
    // The first non-finite level stops the test and reports its bin.
    for (int i = 0; i < 2048; ++i) ASSERT_TRUE(std::isfinite(level[i])) << i;
    EXPECT_FLOAT_EQ(PowerLevel(0.01f), -20.0f);
}

}  // namespace
