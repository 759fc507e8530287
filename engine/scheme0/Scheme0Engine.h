#pragma once
// Pieces of the scheme 0 encoder and detector that the tests reach directly.

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/CodeSchedule.h"
#include "engine/Engine.h"

namespace tonvane {

// Working rates the scheme 0 band fits into: the encoder's 2000-7200 Hz band needs more
// than 14400 Hz, the detector's widest frequency-scale hypothesis more than 15040 Hz.
constexpr std::int32_t kScheme0MinEncoderRate = 14401;
constexpr std::int32_t kScheme0MinDetectorRate = 15041;
constexpr std::int32_t kScheme0MaxRate = 192000;

inline bool Scheme0RateUsable(std::int32_t rate, std::int32_t minRate) {
    return rate >= minRate && rate <= kScheme0MaxRate;
}

// What is wrong with a working rate outside minRate .. kScheme0MaxRate, in the words of
// the engines' error lines: "the sample rate R Hz is outside MIN to MAX Hz".
inline std::string RateOutsideText(std::int32_t rate, std::int32_t minRate) {
    char text[96];
    std::snprintf(text, sizeof text, "the sample rate %d Hz is outside %d to %d Hz", rate,
                  minRate, kScheme0MaxRate);
    return text;
}

// The "Error: " line for a working rate outside minRate .. kScheme0MaxRate.
inline void FormatRateError(char* text, std::size_t size, std::int32_t rate, std::int32_t minRate,
                            const char* consequence) {
    std::snprintf(text, size, "Error: %s; %s", RateOutsideText(rate, minRate).c_str(),
                  consequence);
}

// The strength the scheme 0 encoder needs to exceed: below it the raise and the lower of
// every chip swap places, at it nothing is marked.
constexpr double kScheme0LeastStrength = 1.0;

// Whether the scheme 0 encoder marks at this working rate, strength and payload width, and
// if not why ("the sample rate ... is outside ...").
EncoderSettingsVerdict JudgeScheme0EncoderSettings(std::int32_t payloadBits,
                                                   std::int32_t sampleRate, double watermarkAlpha);

// Runs the frame loop of the encoder over the entries of schedule; returns an EncodeStatus.
std::int32_t EncodeScheme0Frames(EngineCallbacks callbacks, CodeSchedule* schedule,
                                 std::int32_t count, EncoderParameters parameters);

}  // namespace tonvane

namespace tonvane {

constexpr int kStretches = 7;
constexpr int kScales = 7;

// Bins the detector looks at for band b under frequency scale s: centre + lo .. centre + hi.
struct ScaledBandWindowTable {
    std::int32_t centre[120][kScales];
    std::int32_t lo[120][kScales];
    std::int32_t hi[120][kScales];
    std::int32_t firstBin = 0, lastBin = 0;  // bin range kept in the ring
};
extern ScaledBandWindowTable ScaledBandWindows;
// Ring row offset of chip j under time stretch t.
extern std::int32_t StretchOffsets[64][kStretches];

// The last 1.1 messages of per-frame level maps, one row per frame.
struct LevelRing {
    std::int32_t ringLength = 0;
    std::int32_t rowLength = 0;
    std::int32_t ringStart = 0;  // next row to be written, the oldest one
    float* levelSum = nullptr;              // ringLength * rowLength
    std::int16_t* audibleCount = nullptr;   // ringLength * rowLength
};

// Frame duration and frames per message of the detector at a rate and width.
float Scheme0FrameDuration(std::int32_t sampleRate);
std::int32_t Scheme0FramesPerMessage(std::int32_t w, std::int32_t sampleRate);

void BuildScaledBandWindows(std::int32_t sampleRate);
void BuildStretchOffsets(std::int32_t framesPerMessage);
void LiftLogSpectrum(float* level);
// Level in dB of one bin's power. A bin of exactly zero power in a frame with sound (it
// happens in real recordings, near the Nyquist frequency of band-limited material)
// counts as the smallest positive power: its -inf would turn every lifted level of the
// frame into NaN and leave the scoring blind for more than a message.
float PowerLevel(float power);
bool IsCodeInList(const std::uint32_t* list, std::int32_t count, std::uint32_t code);

// Prepares the analysis for one run: window, hearing threshold, channel histories and
// the ring (allocated and cleared), and clears the carries.
void PrepareDetectorAnalysis(LevelRing* ring, std::int32_t channels, std::int32_t sampleRate,
                             SampleReader reader);
void ReleaseDetectorAnalysis(LevelRing* ring);
void ClearDetectorCarries();
// Reads (or, when silent, takes zeros for) frames frames into the ring from ringStart on.
void AnalyzeDetectorFrames(LevelRing* ring, std::int32_t frames, std::int32_t channels,
                           std::int32_t rowLength, std::int32_t sampleRate, bool silent);
// Scores the 7 x 7 x 16 hypotheses of one message starting at the oldest ring row;
// returns the best high part and leaves its z-score and low bits for LastScore().
std::int32_t ScoreHypotheses(const LevelRing* ring, std::int32_t rowLength,
                             std::int32_t* bestStretch, std::int32_t* bestScale);
struct ScoreOutcome {
    float score;          // (best - mean) / sd over all hypotheses; NaN when undefined
    std::uint32_t bits;   // low bits read from the best hypothesis
};
ScoreOutcome LastScore();

}  // namespace tonvane
