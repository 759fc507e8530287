// Sub-frame size, sub-bands and the onset test of the transient filter.
#include <gtest/gtest.h>

#include <random>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {
namespace {

TEST(Scheme1Transient, SubFrameSizeNearestToOne375thOfASecond) {
    EXPECT_EQ(SubFrameSizeFor(1024, 48000), 128u);
    EXPECT_EQ(SubFrameSizeFor(2048, 48000), 128u);
    EXPECT_EQ(SubFrameSizeFor(4096, 48000), 128u);
    EXPECT_EQ(SubFrameSizeFor(4096, 44100), 128u);
    EXPECT_EQ(SubFrameSizeFor(4096, 16000), 32u);
    EXPECT_EQ(SubFrameSizeFor(2048, 22050), 64u);
}

TEST(Scheme1Transient, SubBandsStayInsideTheSubFrameSpectrum) {
    EXPECT_EQ(SplitIntoSubBands(128, 48000, 2000),
              (SubBands{{5, 9}, {10, 14}, {15, 19}, {20, 24}, {25, 29}}));
    // A band start above the fixed 11 kHz edge, or a rate that puts 11 kHz beyond the
    // sub-frame's bins: every band stays below M / 2.
    for (const auto& [m, rate, start] : {std::tuple<u32, u32, u32>{128, 48000, 12000}, {16, 8000, 600},
                                         {32, 16000, 7000}, {128, 48000, 23000}}) {
        const SubBands bands = SplitIntoSubBands(m, rate, start);
        ASSERT_EQ(bands.size(), 5u);
        for (const auto& [lo, hi] : bands) {
            EXPECT_LE(lo, hi);
            EXPECT_LE(hi, m / 2);
        }
    }
}

class TransientFrame : public ::testing::Test {
protected:
    void SetUp() override {
        s.frameSize = 4096;
        s.halfFrame = 2048;
        s.subFrameSize = 128;
        InitScheme1Transform(s);
        bands = SplitIntoSubBands(128, 48000, 600);
    }
    std::vector<double> Noise(double sigma) {
        std::mt19937 rng(2);
        std::normal_distribution<double> g(0.0, sigma);
        std::vector<double> x(4096);
        for (double& v : x) v = g(rng);
        return x;
    }
    Scheme1State s;
    SubBands bands;
};

TEST_F(TransientFrame, SilenceAndLimitsAboveOneNeverTrigger) {
    const std::vector<double> silence(4096, 0.0);
    EXPECT_FALSE(IsTransientFrame(s, silence, bands, -1.0));
    std::vector<double> click = Noise(0.001);
    for (int i = 2000; i < 2040; ++i) click[i] += (i % 2 ? 0.9 : -0.9);
    EXPECT_TRUE(IsTransientFrame(s, click, bands, 0.5));
    EXPECT_FALSE(IsTransientFrame(s, click, bands, 1.5));
}

TEST_F(TransientFrame, FadeInFromDigitalSilenceIsHandled) {
    // Sub-frames of exact zeros give onset values that are not numbers in every band;
    // such columns are skipped, never sorted.
    std::vector<double> fade = Noise(0.1);
    std::fill(fade.begin(), fade.begin() + 1500, 0.0);
    EXPECT_FALSE(IsTransientFrame(s, fade, bands, -1.0));
    // Frames too short for two onset rows are never transient.
    Scheme1State shortFrame;
    shortFrame.frameSize = 256;
    shortFrame.halfFrame = 128;
    shortFrame.subFrameSize = 128;
    InitScheme1Transform(shortFrame);
    EXPECT_FALSE(IsTransientFrame(shortFrame, std::vector<double>(256, 0.5), bands, -1.0));
}

}  // namespace
}  // namespace tonvane::scheme1
