// The transparency bench's measures on signals whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Scheme0Harness.h"
#include "bench/transparency/Transparency.h"

using tonvane::bench::FindLag;
using tonvane::bench::MaskingModel;
using tonvane::bench::Measure;
using tonvane::bench::Transparency;

namespace {

constexpr int kRate = 48000;

std::vector<float> Tone(double seconds, double hz, double amplitude) {
    std::vector<float> v(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / kRate));
    return v;
}

// Noise confined to lo..hi Hz: many sines at random frequencies and phases, scaled to `rms`.
std::vector<float> BandNoise(double seconds, double lo, double hi, double rms, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> freq(lo, hi), phase(0, 2 * M_PI);
    std::vector<double> acc(static_cast<std::size_t>(seconds * kRate), 0.0);
    for (int s = 0; s < 40; ++s) {
        const double f = freq(gen), p = phase(gen);
        for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += std::sin(2 * M_PI * f * i / kRate + p);
    }
    double e = 0;
    for (double x : acc) e += x * x;
    const double g = rms / std::sqrt(e / static_cast<double>(acc.size()));
    std::vector<float> v(acc.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(acc[i] * g);
    return v;
}

std::vector<float> Sum(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> v(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) v[i] = a[i] + b[i];
    return v;
}

// The index of the model's critical band holding `hz`.
std::size_t BandOf(double hz) {
    const MaskingModel model(kRate);
    for (std::size_t b = 0; b < model.Bands().size(); ++b)
        if (hz >= model.Bands()[b].loHz && hz < model.Bands()[b].hiHz) return b;
    return model.Bands().size();
}

double BandNmrDb(const Transparency& t, std::size_t b) {
    return 10 * std::log10(t.bandNmrSum[b] / static_cast<double>(t.bandFrames[b]));
}

TEST(TransparencyTest, OriginalAgainstItselfHasNoMark) {
    const std::vector<float> music = scheme0test::Noise(2, kRate, 2, 5);
    const Transparency t = Measure(music, music, 2, kRate);
    EXPECT_TRUE(std::isinf(t.SnrDb()));
    EXPECT_DOUBLE_EQ(t.SegmentalSnrDb(), tonvane::bench::kSegmentCeilingDb);
    EXPECT_EQ(t.bandsAbove, 0u);
    EXPECT_EQ(t.framesAbove, 0u);
    EXPECT_LT(t.NmrDb(), -200);
    EXPECT_GT(t.frames, 0u);
    EXPECT_EQ(FindLag(music, music, 2, 4096), 0);
}

// A tone masks noise in its own critical band up to some 8 dB below its level (the tonal
// masking index at 1 kHz), and the upward spread of masking widens with the masker's level:
// noise four Bark above is masked under a loud tone and heard under a soft one at the same
// distance in level.
TEST(TransparencyTest, NoiseAgainstATonesMask) {
    struct Case {
        const char* name;
        double toneAmplitude;
        double lo, hi;   // the noise's band
        double belowDb;  // noise RMS below the tone's
        bool heard;
    };
    const Case cases[] = {
        {"in the tone's band, 40 dB below", 0.5, 940, 1060, 40, false},
        {"in the tone's band, at the tone's level", 0.5, 940, 1060, 0, true},
        {"four Bark above a loud tone", 0.7, 1750, 1950, 36, false},
        {"four Bark above a soft tone", 0.002, 1750, 1950, 36, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> tone = Tone(2, 1000, c.toneAmplitude);
        const double rms = c.toneAmplitude / std::sqrt(2.0) * std::pow(10, -c.belowDb / 20);
        const std::vector<float> marked = Sum(tone, BandNoise(2, c.lo, c.hi, rms, 11));
        const Transparency t = Measure(tone, marked, 1, kRate);
        const std::size_t band = BandOf((c.lo + c.hi) / 2);
        ASSERT_LT(band, t.bandFrames.size());
        if (c.heard) {
            // Narrow-band noise swells and fades from frame to frame, so not every frame.
            EXPECT_GT(BandNmrDb(t, band), 3);
            EXPECT_GT(t.ShareFramesAbove(), 0.9);
        } else {
            EXPECT_LT(BandNmrDb(t, band), -6);
            EXPECT_EQ(t.bandsAbove, 0u);
            EXPECT_EQ(t.framesAbove, 0u);
        }
        EXPECT_NEAR(t.SnrDb(), c.belowDb, 0.5);
    }
}

// A copy marked by the TVT1 encoder: the mark lies in 2-7.2 kHz only, its energy follows the
// strength (each marked bin scaled by alpha or 1/alpha), and the copy is in step.
TEST(TransparencyTest, MarkedCopyAgainstItsOriginal) {
    const std::vector<float> music = scheme0test::Noise(12, kRate, 1, 3);
    std::vector<Transparency> at;
    for (const double alpha : {1.2, 1.75}) {
        scheme0test::Reset(music);
        const std::vector<float> marked = scheme0test::Encode(
            music, 8, scheme0test::EncoderFor({"7"}, 1, kRate, 1, 12345, alpha));
        ASSERT_EQ(marked.size(), music.size());
        EXPECT_EQ(FindLag(music, marked, 1, 4096), 0);
        at.push_back(Measure(music, marked, 1, kRate));
        // White noise has 5.2 of its 24 kHz in the band; half the bins go up by alpha, half
        // down by 1/alpha.
        const double share = 5200.0 / 24000 * ((alpha - 1) * (alpha - 1) + (1 / alpha - 1) * (1 / alpha - 1)) / 2;
        EXPECT_NEAR(at.back().SnrDb(), -10 * std::log10(share), 1.0) << alpha;
        const Transparency& t = at.back();
        for (std::size_t b = 0; b < t.bandFrames.size(); ++b) {
            const MaskingModel::Band& band = MaskingModel(kRate).Bands()[b];
            if (band.hiHz <= 1500 || band.loHz >= 9500) {
                EXPECT_LT(BandNmrDb(t, b), -30) << band.loHz;
            }
        }
        EXPECT_GT(BandNmrDb(t, BandOf(4000)), -20) << alpha;
    }
    // The mask is the original's, so the ratio moves with the mark's energy alone.
    EXPECT_NEAR(at[1].NmrDb() - at[0].NmrDb(), at[0].SnrDb() - at[1].SnrDb(), 0.5);
    EXPECT_GT(at[1].ShareAbove(), at[0].ShareAbove());
}

TEST(TransparencyTest, ShiftedCopyIsAlignedBeforeMeasuring) {
    const std::vector<float> music = scheme0test::Noise(3, kRate, 2, 9);
    const std::vector<float> mark = scheme0test::Noise(3, kRate, 2, 10, 0.01f);
    const std::vector<float> marked = Sum(music, mark);
    for (const int lag : {300, -77}) {
        SCOPED_TRACE(lag);
        std::vector<float> shifted(marked.size(), 0.0f);
        for (std::size_t t = 0; t < marked.size() / 2; ++t) {
            const long s = static_cast<long>(t) + lag;
            if (s < 0 || s >= static_cast<long>(marked.size() / 2)) continue;
            shifted[static_cast<std::size_t>(s) * 2] = marked[t * 2];
            shifted[static_cast<std::size_t>(s) * 2 + 1] = marked[t * 2 + 1];
        }
        ASSERT_EQ(FindLag(music, shifted, 2, 4096), lag);
        EXPECT_NEAR(Measure(music, shifted, 2, kRate, lag).SnrDb(), 20, 0.2);
        EXPECT_LT(Measure(music, shifted, 2, kRate, 0).SnrDb(), 1);
    }
}

}  // namespace
