// The checks a job request passes before it starts, shared with the value dialogs.

#include "gui/main/RequestChecks.h"

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace tonvane {
namespace {

TEST(RequestChecksTest, PredicatesDrawTheirLinesExactly) {
    // NaN and infinity are checked next to ordinary values because the dialogs can hand them over;
    // each must be refused.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(IsFrameSize(1));
    EXPECT_TRUE(IsFrameSize(2048));
    // 0x80000000 is 2^31, the largest power of two in 32 bits, so it is accepted; 0xFFFFFFFF has
    // every bit set and is refused, as is 24 (16 plus 8).
    EXPECT_TRUE(IsFrameSize(0x80000000u));
    EXPECT_FALSE(IsFrameSize(0));
    EXPECT_FALSE(IsFrameSize(24));
    EXPECT_FALSE(IsFrameSize(0xFFFFFFFFu));
    EXPECT_TRUE(IsSampleRate(1));
    EXPECT_FALSE(IsSampleRate(0));
    // Both ends of [0, 1] are accepted: 0.0 and 1.0 pass, while -0.0001 and 1.0001 just outside
    // fail.
    for (double v : {0.0, 1.0, 0.5}) EXPECT_TRUE(IsUnitInterval(v)) << v;
    for (double v : {-0.0001, 1.0001, nan, inf}) EXPECT_FALSE(IsUnitInterval(v)) << v;
    // The strength limit is inclusive at 30, since 30.0 passes and 30.5 fails; 0 is accepted here,
    // and only the scheme checks below refuse it.
    for (double v : {0.0, 30.0}) EXPECT_TRUE(IsWatermarkAlpha(v)) << v;
    for (double v : {-1.0, 30.5, nan}) EXPECT_FALSE(IsWatermarkAlpha(v)) << v;
    // The start must be above 0 and strictly below the end: with end 13000, the start 12999 passes
    // while 13000 and 0 fail.
    EXPECT_TRUE(IsBandStart(12999, 13000));
    EXPECT_FALSE(IsBandStart(13000, 13000));
    EXPECT_FALSE(IsBandStart(0, 13000));
    // The end must be above the start and below half the rate: at 48000 Hz the half is 24000, so
    // 23999 is the largest end accepted.
    EXPECT_TRUE(IsBandEnd(23999, 600, 48000));
    EXPECT_FALSE(IsBandEnd(24000, 600, 48000));
    EXPECT_FALSE(IsBandEnd(600, 600, 48000));
    // At 44100 Hz the half is 22050, so 22049 passes; 44101 also gives 22050, which is why 22050
    // fails there.
    EXPECT_TRUE(IsBandEnd(22049, 600, 44100));
    EXPECT_FALSE(IsBandEnd(22050, 600, 44101));  // the half rounds down
    // With rate 0 the half is 0, so no end can be below it.
    EXPECT_FALSE(IsBandEnd(1, 0, 0));
    EXPECT_EQ(BandStartMessage(13000), "Make sure the value is greater than 0 and less than 13000");
    // The end message quotes the start as its lower bound and half the rate as its upper bound:
    // 600 and 22050.
    EXPECT_EQ(BandEndMessage(600, 44100),
              "Make sure the value is greater than 600 and less than 22050");
}

// TVT2: its engines read every value checked, the band included.
DecodingInfo GoodDecoding() {
    // A TVT2 decoding request (scheme 1) that passes every check; each table row below changes one
    // thing from it.
    DecodingInfo r;
    r.scheme = 1;
    r.pvalue = 0.1;
    r.frameSize = 2048;
    r.sampleRate = 48000;
    r.bandwidthStart = 600;
    r.bandwidthEnd = 13000;
    return r;
}

// Passes for both schemes: the strength 1.5 is above TVT1's 1 and TVT2's 1.154, the frame size
// 2048 lies in TVT2's 256 to 16384, and the band 600 to 13000 fits under half of 48000.
EncodingInfo GoodEncoding() {
    EncodingInfo r;
    r.scheme = 1;
    r.frameSize = 2048;
    r.sampleRate = 48000;
    r.bandwidthStart = 600;
    r.bandwidthEnd = 13000;
    r.payload = 8;
    r.watermarkAlpha = 1.5;
    // The limit only counts when transientFilter is on; the rows "filter limit unused" and "filter
    // limit in use" test both cases.
    r.transientFilterLimit = 0.5;
    return r;
}

TEST(RequestChecksTest, ADecodingRequestNamesItsFirstBadSetting) {
    // Each row names a case, changes the good request and gives the exact text expected back; an
    // empty text means the request is accepted.
    const struct {
        const char* name;
        std::function<void(DecodingInfo&)> change;
        QString problem;
    } rows[] = {
        {"as sent", [](DecodingInfo&) {}, ""},
        {"an offline record", [](DecodingInfo& r) { r = DecodingInfo(); },
         "Decoder Frame Size = 0\nMake sure the value is greater than 0 and it's a power of 2"},
        {"p-value", [](DecodingInfo& r) { r.pvalue = 1.5; },
         "P-Value = 1.5\nMake sure the value is between 0 and 1"},
        {"NaN p-value", [](DecodingInfo& r) { r.pvalue = std::nan(""); },
         "P-Value = nan\nMake sure the value is between 0 and 1"},
        {"frame size", [](DecodingInfo& r) { r.frameSize = 1000; },
         "Decoder Frame Size = 1000\nMake sure the value is greater than 0 and it's a power of 2"},
        {"rate", [](DecodingInfo& r) { r.sampleRate = 0; },
         "Decoder Sample Rate = 0\nMake sure the value is greater than 0"},
        {"band start", [](DecodingInfo& r) { r.bandwidthStart = 13000; },
         "Start Bandwidth Value = 13000\nMake sure the value is greater than 0 and less than 13000"},
        // The band is checked against the rate the decoder works at.
        {"band above the decoder's half rate", [](DecodingInfo& r) { r.sampleRate = 16000; },
         "End Bandwidth Value = 13000\nMake sure the value is greater than 600 and less than 8000"},
        // TVT1's detector never reads the band.
        {"TVT1 at 16000 Hz",
         [](DecodingInfo& r) {
             // The end 13000 is above 8000, half of 16000, yet TVT1 accepts it because its band is
             // not checked.
             r.scheme = 0;
             r.sampleRate = 16000;
         },
         ""},
        {"TVT1 with an empty band",
         [](DecodingInfo& r) {
             r.scheme = 0;
             // An empty band passes for TVT1 for the same reason.
             r.bandwidthStart = r.bandwidthEnd = 0;
         },
         ""},
        {"TVT1 still needs its frame size",
         [](DecodingInfo& r) {
             r.scheme = 0;
             r.frameSize = 1000;
         },
         "Decoder Frame Size = 1000\nMake sure the value is greater than 0 and it's a power of 2"},
        {"key, factor and decay are free",
         [](DecodingInfo& r) {
             // Extreme values in fields the checks skip must not produce a message.
             r.key = 0xFFFFFFFFu;
             r.decoderFactor = 99;
             r.decayTimer = 0;
         },
         ""},
    };
    // Each row starts from a fresh good request, so one row's change never leaks into the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DecodingInfo request = GoodDecoding();
        row.change(request);
        EXPECT_EQ(CheckJobSettings(request), row.problem);
    }
}

TEST(RequestChecksTest, AnEncodingRequestNamesItsFirstBadSetting) {
    const struct {
        const char* name;
        std::function<void(EncodingInfo&)> change;
        QString problem;
    } rows[] = {
        {"as sent", [](EncodingInfo&) {}, ""},
        {"frame size", [](EncodingInfo& r) { r.frameSize = 0; },
         "Encoder Frame Size = 0\nMake sure the value is greater than 0 and it's a power of 2"},
        {"rate", [](EncodingInfo& r) { r.sampleRate = 0; },
         "Encoder Sample Rate = 0\nMake sure the value is greater than 0"},
        {"band end", [](EncodingInfo& r) { r.sampleRate = 22050; },
         "End Bandwidth Value = 13000\nMake sure the value is greater than 600 and less than 11025"},
        {"empty band", [](EncodingInfo& r) { r.bandwidthStart = r.bandwidthEnd = 0; },
         "Start Bandwidth Value = 0\nMake sure the value is greater than 0 and less than 0"},
        // Neither is TVT1's encoder.
        {"TVT1 band end above the half rate",
         [](EncodingInfo& r) {
             r.scheme = 0;
             // Half of 22050 is 11025, below the end 13000; the TVT2 row "band end" refuses this,
             // but TVT1 accepts it.
             r.sampleRate = 22050;
         },
         ""},
        {"TVT1 still needs its strength",
         [](EncodingInfo& r) {
             r.scheme = 0;
             // The band is cleared as well, which shows that only the strength is reported for
             // TVT1.
             r.bandwidthStart = r.bandwidthEnd = 0;
             r.watermarkAlpha = 31;
         },
         "Watermark Alpha = 31\nMake sure the value is between 0 and 30"},
        {"alpha", [](EncodingInfo& r) { r.watermarkAlpha = 31; },
         "Watermark Alpha = 31\nMake sure the value is between 0 and 30"},
        // What each scheme's encoder takes.
        {"TVT2 frame size 128", [](EncodingInfo& r) { r.frameSize = 128; },
         "Encoder Frame Size = 128\nMake sure the value is a power of 2 between 256 and 16384 for "
         "TVT2"},
        {"TVT2 frame size 32768", [](EncodingInfo& r) { r.frameSize = 32768; },
         "Encoder Frame Size = 32768\nMake sure the value is a power of 2 between 256 and 16384 "
         "for TVT2"},
        {"TVT2 strength 0", [](EncodingInfo& r) { r.watermarkAlpha = 0; },
         "Watermark Alpha = 0\nMake sure the value is greater than 0 for TVT2"},
        // Below the least strength of the band the weakest bins are marked against their chips.
        {"TVT2 strength 0.5", [](EncodingInfo& r) { r.watermarkAlpha = 0.5; },
         "Watermark Alpha = 0.5\nMake sure the value is greater than 1.154 for TVT2"},
        {"TVT1 at 8000 Hz",
         [](EncodingInfo& r) {
             r.scheme = 0;
             // TVT1 accepts rates from 14401 to 192000, so 8000 fails below the range and 384000
             // above it.
             r.sampleRate = 8000;
         },
         "Encoder Sample Rate = 8000\nMake sure the value is between 14401 and 192000 for TVT1"},
        {"TVT1 at 384000 Hz",
         [](EncodingInfo& r) {
             r.scheme = 0;
             r.sampleRate = 384000;
         },
         "Encoder Sample Rate = 384000\nMake sure the value is between 14401 and 192000 for TVT1"},
        {"TVT1 strength 1",
         [](EncodingInfo& r) {
             r.scheme = 0;
             // TVT1 needs a strength strictly above 1, so 1 itself fails.
             r.watermarkAlpha = 1;
         },
         "Watermark Alpha = 1\nMake sure the value is greater than 1 for TVT1"},
        {"TVT1 keeps its own frame size",
         [](EncodingInfo& r) {
             r.scheme = 0;
             // 128 is below TVT2's 256 minimum, but TVT1 does not apply that range.
             r.frameSize = 128;
         },
         ""},
        {"filter limit unused", [](EncodingInfo& r) { r.transientFilterLimit = 3; }, ""},
        {"filter limit in use",
         [](EncodingInfo& r) {
             r.transientFilter = true;
             // With the filter on, the limit must lie in [0, 1], so 3 fails.
             r.transientFilterLimit = 3;
         },
         "Transient Filter = 3\nMake sure the value is between 0 and 1"},
    };
    // Same pattern as the decoding table: a fresh good request for each row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EncodingInfo request = GoodEncoding();
        row.change(request);
        EXPECT_EQ(CheckJobSettings(request), row.problem);
    }
}

// The window lets an encode start exactly when the scheme's encoder would mark with the
// values the menus hold, on both sides of each of the encoders' limits.
TEST(RequestChecksTest, AnEncodingTheWindowStartsIsOneItsEncoderMarks) {
    // The grid sits on both sides of each limit: TVT1 rates 14400/14401 and 192000/192001, TVT1
    // strength 1.0/1.0001, TVT2 frame sizes 128/256 and 16384/32768, TVT2 strength 1.154/1.155.
    struct Values {
        int scheme;
        unsigned int rate, frameSize;
        double alpha;
    };
    std::vector<Values> grid;
    // The TVT1 points keep frame size 2048, so only the rate and the strength vary.
    for (unsigned int rate : {14400u, 14401u, 48000u, 192000u, 192001u})
        for (double alpha : {0.0, 1.0, 1.0001, 1.5}) grid.push_back({0, rate, 2048, alpha});
    for (unsigned int frameSize : {128u, 256u, 2048u, 16384u, 32768u})
        for (double alpha : {0.0, 1e-9, 1.1, 1.154, 1.155, 1.5})
            grid.push_back({1, 48000, frameSize, alpha});
    // The trace prints the scheme as TVT plus one, so scheme 0 reads as TVT1 and scheme 1 as TVT2.
    for (const Values& v : grid) {
        SCOPED_TRACE(::testing::Message() << "TVT" << v.scheme + 1 << " at " << v.rate
                                          << " Hz, frame size " << v.frameSize << ", strength "
                                          << v.alpha);
        EncodingInfo request = GoodEncoding();
        request.scheme = v.scheme;
        request.sampleRate = v.rate;
        request.frameSize = v.frameSize;
        request.watermarkAlpha = v.alpha;
        // Payload 8 matches the 8 passed to EncoderSettingsProblem, so both sides judge the same
        // request.
        request.payload = 8;
        // The engine's parameters get the same rate, frame size and strength, plus the good
        // request's band 600 to 13000.
        EncoderParameters parameters;
        // Every rate and frame size in the grid fits in a signed 32-bit value, so the casts keep
        // them unchanged.
        parameters.sampleRate = static_cast<std::int32_t>(v.rate);
        parameters.frameSize = static_cast<std::int32_t>(v.frameSize);
        parameters.watermarkAlpha = v.alpha;
        parameters.bandStartHz = 600;
        parameters.bandEndHz = 13000;
        // Only accept or refuse is compared, not the message: the window's check must start
        // exactly the encodes the engine would mark.
        EXPECT_EQ(CheckJobSettings(request).isEmpty(),
                  EncoderSettingsProblem(v.scheme, 8, parameters).empty());
    }
}

}  // namespace
}  // namespace tonvane
