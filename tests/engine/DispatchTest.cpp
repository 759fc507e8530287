/*
 * Checks how the engine picks a scheme: IsScheme1 accepts only the value 1, and for schemes 0 and
 * 1 both RunDetector and RunEncoder read no samples when the stop query asks to stop before the
 * first block. The shared sample reader counts its calls in gReads, and each run is judged by that
 * count. The other callbacks do nothing, so only reads are observed.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

using namespace tonvane;

namespace {

int gReads = 0;
// Fills every requested sample with 0.1 and reports the full count, so a run that reaches it
// always gets a full block and bumps gReads.
std::int32_t CountingReader(float* buffer, std::int32_t count) {
    ++gReads;
    for (int i = 0; i < count; ++i) buffer[i] = 0.1f;
    return count;
}
void IgnoreSamples(const float*, std::int32_t) {}
// Returns 1 whatever it is asked, so a run is told to stop before its first block.
std::int32_t StopAtOnce(std::int32_t) { return 1; }
void IgnoreEvent(void*, EngineEventKind, const char*, double, double, std::uint32_t) {}
void IgnoreProgress(void*, double) {}

TEST(Dispatch, OnlyTheValueOneSelectsSchemeOne) {
    EXPECT_TRUE(IsScheme1(1));
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
    // an int.
    for (int scheme : {0, 2, -1, 100, -2147483647 - 1}) EXPECT_FALSE(IsScheme1(scheme)) << scheme;
}

TEST(Dispatch, AStopBeforeTheFirstBlockMeansNothingIsRead) {
    EngineCallbacks callbacks;
    callbacks.stopQuery = StopAtOnce;
    callbacks.report = IgnoreEvent;
    callbacks.processingReport = IgnoreEvent;
    callbacks.progress = IgnoreProgress;

    DecoderParameters decoder;
    decoder.sampleReader = CountingReader;
    decoder.sampleRate = 48000;
    decoder.totalFrames = 48000;
    decoder.isFile = 1;
    decoder.frameSize = 2048;
    decoder.bandStartHz = 600;
    decoder.bandEndHz = 13000;
    decoder.crc = 4;
    decoder.pvalue = 0.1;

    const char* codes[] = {"5"};
    EncoderParameters encoder;
    encoder.sampleReader = CountingReader;
    encoder.sampleWriter = IgnoreSamples;
    encoder.codeStrings = codes;
    encoder.codeStringCount = 1;
    encoder.scheduleKind = 1;
    encoder.sampleRate = 48000;
    encoder.totalFrames = 48000;
    encoder.frameSize = 2048;
    encoder.bandStartHz = 600;
    encoder.bandEndHz = 13000;
    encoder.crc = 4;
    encoder.watermarkAlpha = 1.5;

    for (int scheme : {0, 1}) {
        // Reset before each run so the count belongs to that run alone.
        gReads = 0;
        RunDetector(scheme, callbacks, decoder);
        EXPECT_EQ(gReads, 0) << "detector of scheme " << scheme;
        gReads = 0;
        RunEncoder(scheme, callbacks, encoder);
        EXPECT_EQ(gReads, 0) << "encoder of scheme " << scheme;
    }
}

}  // namespace
