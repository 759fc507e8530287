#pragma once
// Numeric building blocks of scheme 0: a complex FFT, the DCT-IV and DST-IV built on
// it, the lapped complex transform that splits a frame into cosine and sine parts,
// the stationarity test, the warped band table and the simple psychoacoustic model.
// All data are 32-bit floats; complex arrays are interleaved (real, imaginary).

#include <cstdint>

namespace tonvane {

constexpr int kScheme0FrameSize = 2048;  // new samples per channel and frame
constexpr int kScheme0Bands = 120;

// Forward, unscaled DFT of n complex points (n a power of two), result in natural order.
void ComplexFft(float* data, std::int32_t n);
// Reorders n complex points by bit reversal of their indices.
void BitReversePermute(float* data, std::int32_t n);
// Orthonormal DCT-IV / DST-IV of n values (n a power of two, 2 or more); each is its
// own inverse.
void Dct4(float* data, std::int32_t n);
void Dst4(float* data, std::int32_t n);

// window[i] = sin((i + 0.5) * pi / (2n)): the rising half of a 2n-point sine window.
void SineWindow(float* window, std::int32_t n);

// history holds 3n/2 floats per channel and direction, zero at the start of a run:
// [0, n/2) scratch, [n/2, n) the carried cosine half, [n, 3n/2) the carried sine half.
void McltAnalysis(float* cosPart, float* sinPart, const float* frame, float* history,
                  const float* window, std::int32_t n);
// cosPart and sinPart are overwritten. Analysis followed by synthesis, frame after frame,
// gives the input back delayed by one frame.
void McltSynthesis(float* cosPart, float* sinPart, float* frame, float* history,
                   const float* window, std::int32_t n);

// 1 when the loudest of the eight 256-sample blocks of a 2048-sample frame has less
// than 150 times the mean square of the quietest, else 0.
std::int32_t IsStationaryBlock(const float* frame);

float WarpCurve(float a, float b);

struct BandTable {
    std::int32_t start[kScheme0Bands];
    std::int32_t end[kScheme0Bands];
    std::int32_t centre[kScheme0Bands];
};
// 120 contiguous bands over 2000 * scale to 7200 * scale Hz on a warped curve; bin
// indices (inclusive) of a 2048-bin half spectrum at sampleRate.
void BuildBandTable(BandTable* table, std::int32_t sampleRate, float scale);

// Chips per payload bit for a width w = payload bits - 8.
std::int32_t ChipsPerSymbol(std::int32_t w);

// Threshold of hearing in dB at a frequency in Hz.
float HearingThreshold(float frequencyHz);
// Fills HearingThresholdBins with the threshold at every bin centre.
void BuildHearingThresholdBins(std::int32_t sampleRate);
extern float HearingThresholdBins[kScheme0FrameSize];

// Per-bin masking threshold (linear power) of a per-bin power spectrum of count bins,
// from 25 critical bands and the current HearingThresholdBins. Bins above the last
// critical band that fits are not written.
void MaskingThreshold(float* threshold, const float* power, std::int32_t count,
                      std::int32_t sampleRate);

}  // namespace tonvane
