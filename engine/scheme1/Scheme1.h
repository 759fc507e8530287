#pragma once
// Internals of scheme 1 ("TVT2"), shared by its encoder and its detector: the
// pseudo-random generator, the CRC, the transforms, the code book, the chip layout,
// the spectral embedding, the transient filter, the settings check and the vote.
//
// The order in which the generator is drawn from is the watermark format: both engines
// seed it with the key, draw the random key and the symbol key, then (full mode) the
// code book and the slot permutation, and so derive the same tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/CodeSchedule.h"
#include "engine/Engine.h"

namespace tonvane::scheme1 {

using u32 = std::uint32_t;

struct Complex {
    double re = 0.0;
    double im = 0.0;
};

// ---------------------------------------------------------------------------------
// Generator and CRC

void SeedRandom(u32 seed);
// Next value in [0, n); n must be at least 1. Advances the state once per call.
u32 NextRandom(u32 n);

// Polynomials (without their top term) of the CRC widths 2, 4, 6 and 8.
const std::array<u32, 4>& CrcPolynomials();
// MSB-first CRC remainder of value, initial 0, no final XOR. Widths without a
// polynomial (0, 1 and 10 and above) give 0.
u32 CrcRemainder(u32 value, u32 width);

// ---------------------------------------------------------------------------------
// Working record shared by both engines

struct Scheme1State {
    std::vector<std::vector<std::vector<int>>> codebook;  // [3][2^symbolBits][length]
    std::vector<std::vector<u32>> bitSlots;              // [totalBits][slotsPerBit]
    std::array<std::array<int, 5>, 5> signRotations{};
    std::vector<Complex> twiddleScratch;
    std::vector<Complex> workSpectrum;
    std::vector<Complex> forwardRoots;
    std::vector<Complex> inverseRoots;
    std::vector<Complex> forwardTwiddles;  // every stage's twiddles, built once per run
    std::vector<Complex> inverseTwiddles;
    std::vector<double> cosTable;
    std::vector<double> sinTable;
    std::vector<double> frameWindow;
    std::vector<double> subFrameWindow;
    std::vector<u32> bitReverseSubFrame;
    std::vector<u32> bitReverseHalfFrame;
    std::vector<u32> bitReverseFrame;
    double tThreshold = 0.0;
    double pvalue = 0.0;
    std::vector<int> minimalPattern;
    std::vector<int> minimalNegPattern;
    bool minimal = false;
    u32 sampleCount = 0;
    u32 chipsPerSlot = 0;
    u32 symbolBits = 0;
    u32 slotsPerBit = 0;
    u32 slotCount = 0;
    u32 totalBits = 0;
    u32 startBin = 0;
    u32 endBin = 0;
    u32 frameSize = 0;
    u32 halfFrame = 0;
    u32 subFrameSize = 0;
    u32 decimation = 1;
};

// ---------------------------------------------------------------------------------
// Transforms and small numeric helpers

// floor(log2(count)) as an integer; 0 for a count of 0.
u32 IntegerLog2(u32 count);
void InitScheme1Transform(Scheme1State& state);
void BitReverseIndices(u32* table, u32 count, u32 bits);
// In-place radix-2 FFT of n points; n is frameSize, halfFrame or subFrameSize. The
// forward direction is unnormalised, the inverse divides by n.
void ComplexTransform(Scheme1State& state, Complex* data, u32 n, bool inverse);
// Bins 0 .. N/2 of the forward transform of N real values (the N/2 + 1 entries of
// spectrum), computed with one half-length transform.
void RealTransform(Scheme1State& state, const double* values, Complex* spectrum);
// Unnormalised DCT-II of halfFrame values and its exact inverse.
void ForwardCosineTransform(Scheme1State& state, std::vector<double>& values);
void InverseCosineTransform(Scheme1State& state, std::vector<double>& values);

// sum a*b / sqrt(sum a^2 * sum b^2) over n values; NaN for zero energy.
double NormalizedCorrelation(const double* a, const int* b, std::size_t n);
double NormalizedCorrelation(const double* a, const double* b, std::size_t n);
double NormalizedCorrelation(const std::vector<double>& a, const std::vector<int>& b);
double NormalizedCorrelation(const std::vector<double>& a, const std::vector<double>& b);
// Bit (count - 1 - i) is set when values[i] > 0; count 0 means all values.
u32 SignsToBits(const std::vector<double>& values, u32 count);

// ---------------------------------------------------------------------------------
// Code book and symbol sequences

constexpr std::array<int, 5> kSignPattern = {-1, -1, -1, 1, -1};

// Largest c with c^3 <= value.
u32 IntegerCubeRoot(u32 value);
std::vector<std::vector<int>> BuildRunLimitedPatterns(u32 length, u32 maxRun, u32 maxCount);
void InitScheme1Codebook(Scheme1State& state);
void BuildScheme1Sequences(Scheme1State& state);
std::vector<int> BuildSymbolPattern(const Scheme1State& state, u32 symbolValue);
// Symbols of a word: whole symbols of symbolBits bits, then one shorter symbol holding
// the trailing bits when totalBits is not a multiple of symbolBits.
inline u32 SymbolCount(const Scheme1State& state) {
    return (state.totalBits + state.symbolBits - 1) / state.symbolBits;
}

// ---------------------------------------------------------------------------------
// Settings check shared by both engines

struct Scheme1Request {
    std::int32_t sampleRate = 0;
    std::int32_t frameSize = 0;
    std::int32_t payloadBits = 0;
    std::int32_t crc = 0;
    std::int32_t bandStartHz = 0;
    std::int32_t bandEndHz = 0;
    std::int32_t channels = 1;
    bool minimal = false;
    std::int32_t decoderFactor = 0;  // detector only
    double alpha = 1.5;              // encoder only
};

struct Scheme1Settings {
    bool ok = false;
    std::string error;  // "Error: ..." when refused
    EncoderSetting refusedSetting = EncoderSetting::None;  // None for a detector-only refusal
    double leastStrength = 0.0;  // a refused strength must be above this
    u32 totalBits = 0;
    u32 symbolBits = 0;
    u32 frameSize = 0;
    u32 halfFrame = 0;
    u32 startBin = 0;  // clamped to [1, N/2]
    u32 endBin = 0;    // clamped to [startBin, N/2]
};

constexpr std::int32_t kMinFrameSize = 256;
constexpr std::int32_t kMaxFrameSize = 16384;

// The fields both parameter records share.
template <typename Parameters>
Scheme1Request MakeScheme1Request(const EngineCallbacks& callbacks, const Parameters& p) {
    Scheme1Request request;
    request.sampleRate = p.sampleRate;
    request.frameSize = p.frameSize;
    request.payloadBits = callbacks.payloadBits;
    request.crc = p.crc;
    request.bandStartHz = p.bandStartHz;
    request.bandEndHz = p.bandEndHz;
    request.channels = p.channels;
    request.minimal = p.minimal != 0;
    return request;
}

Scheme1Settings ValidateScheme1(const Scheme1Request& request);
// The key draws that start every run: random key, then symbol key.
void DrawRunKeys(u32 totalBits, u32 symbolBits, u32* randomKey, u32* symbolKey);
// The start of every run of either engine: seeds the generator with the key, sets the
// sizes and the (clamped) band from the checked settings and draws the two run keys.
void StartScheme1Run(Scheme1State& state, const Scheme1Settings& settings, u32 key, bool minimal,
                     u32* randomKey, u32* symbolKey);

// ---------------------------------------------------------------------------------
// Encoder state, chips and embedding

struct EncoderScheme1State : Scheme1State {
    std::vector<int> chips;
    std::vector<Complex> frameSpectrum;
    std::vector<float> inputBlock;
    std::vector<double> rawFrame;
    std::vector<double> magnitude;
    std::vector<double> outputFrame;
    std::vector<double> binWeights;
    u32 sampleRate = 0;
    u32 symbolKey = 0;
    u32 bandStartHz = 0;
    u32 bandEndHz = 0;
    u32 randomKey = 0;
};

constexpr int kBinWeightCurveSize = 2048;
extern const double kBinWeightCurve[kBinWeightCurveSize];
// EmbedSymbols scales a bin with chip +1 by its weight times alpha / kStrengthScale and
// one with chip -1 by the inverse of that.
constexpr double kStrengthScale = 1.5;
// The weight of each of the halfFrame bins of a frame: the curve resampled to them.
void ResampleBinWeights(std::vector<double>& weights, u32 halfFrame);
// The strength the encoder must exceed so that every bin from firstBin to endBin - 1 moves
// with its chip: kStrengthScale over the least weight among them, rounded up to the
// thousandth, so that the limit said is the limit applied. At a lower strength those bins
// are scaled against their chips.
double LeastStrength(u32 halfFrame, u32 firstBin, u32 endBin);

void CodeToSymbolSequence(const EncoderScheme1State& state, std::vector<int>& chips, u32 word);
void ApplyAntiReverberationFilter(const Scheme1State& state, std::vector<int>& chips,
                                  const std::vector<double>& magnitude);
// Scales the bins of spectrum (the forward transform of the frame) by their chips and
// weights, in place, and writes the N real samples of its inverse to outputFrame.
void EmbedSymbols(EncoderScheme1State& state, std::vector<double>& outputFrame, double alpha,
                  std::vector<Complex>& spectrum, const std::vector<int>& chips, bool skip);
void LanczosResample(const double* source, u32 sourceCount, double* target, u32 targetCount);
double LanczosKernel(double x);

// ---------------------------------------------------------------------------------
// Transient filter

using SubBands = std::vector<std::pair<u32, u32>>;
// Sub-frame length M: N >> i for the i whose N / 2^i samples lie nearest to 1/375 s.
u32 SubFrameSizeFor(u32 frameSize, u32 sampleRate);
// Five bands of the M-point sub-frame spectrum, every bin below M / 2.
SubBands SplitIntoSubBands(u32 subFrameSize, u32 sampleRate, u32 bandStartHz);
bool IsTransientFrame(Scheme1State& state, const std::vector<double>& rawFrame,
                      const SubBands& subBands, double limit);

// ---------------------------------------------------------------------------------
// Encoder hop decisions (exposed for the tests)

// Code of schedule entry index for a width of totalBits - 8. Entries at or past the
// table's count (and so past its 4096 slots) read as code 0.
u32 ScheduleEntryCode(const CodeSchedule& schedule, std::uint64_t index, int width);

struct InsertionTimerState {
    int phase = 1;  // 1 bypassing, 0 marking
    bool waitingForStart = false;
    double elapsedMs = 0.0;
};
void InsertionTimer(const EncoderParameters& parameters, u32 halfFrame, InsertionTimerState& timer,
                    bool& bypass);

// ---------------------------------------------------------------------------------
// Detector state, records and vote

struct DetectionRecord {
    u32 code = 0;
    double timeMs = 0.0;
    double weight = 0.65;
};

constexpr std::size_t kMaxDetectionRecords = 10000;

struct DetectorScheme1State : Scheme1State {
    std::array<std::array<std::vector<double>, 8>, 5> blockHistory;
    std::array<std::vector<double>, 5> rotatedSums;
    std::deque<DetectionRecord> detections;
    std::vector<float> blockSamples;
    std::vector<double> frameValues;
    std::vector<Complex> frameSpectrum;
    std::vector<double> levelSpectrum;
    std::vector<double> soft;
    std::vector<double> sortScratch;
    std::vector<double> lifterBasis;  // the cosines of the cleared coefficients
    u32 bandStartHz = 0;
    u32 bandEndHz = 0;
    u32 blockSize = 0;
    u32 decayTimer = 0;
    u32 symbolKey = 0;
    u32 randomKey = 0;
};

// Clears the lowest cepstral coefficients (the spectral envelope) of levelSpectrum.
constexpr std::size_t kLifterCoefficients = 10;
void CepstralLifter(DetectorScheme1State& state);
void DemodulateMinimalMode(DetectorScheme1State& state, u32 step, std::vector<double>& soft);
void DemodulateSymbols(const DetectorScheme1State& state, const std::vector<double>& band,
                       std::vector<double>& soft);
double CorrelateSymbolBit(const DetectorScheme1State& state, u32 previous, u32 bit,
                          const std::vector<double>& band);
// Appends a record, dropping the oldest beyond kMaxDetectionRecords.
void AddDetection(DetectorScheme1State& state, const DetectionRecord& record);

struct VoteResult {
    u32 code = 0;
    double count = 0.0;
};

struct SyncState {
    double baseTime = 0.0;
    double elapsed = 0.0;
    double sinceUpdate = 0.0;
    bool locked = false;
    bool timingPending = false;
    u32 lockedCode = 0;
    VoteResult vote;
};

VoteResult VoteDetections(const DetectorScheme1State& state);
bool IsCodeReported(const std::vector<u32>& list2, const DecoderParameters& parameters, u32 code,
                    const std::vector<u32>& list1);
void TrackSync(SyncState& sync, DetectorScheme1State& state, const EngineCallbacks& callbacks,
               std::uint64_t position, const std::vector<u32>& list1,
               const std::vector<u32>& list2, const DecoderParameters& parameters);

// The process-wide records of the two engines (for the tests).
EncoderScheme1State& EncoderState();
DetectorScheme1State& DetectorState();

}  // namespace tonvane::scheme1
