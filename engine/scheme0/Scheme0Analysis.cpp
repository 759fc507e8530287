// Scheme 0 detector, analysis and scoring: each frame becomes a perceptually weighted
// level map in a ring of the last 1.1 messages, and 7 time stretches x 7 frequency
// scales x 16 high parts are scored as explanations of the ring as one message.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/scheme0/Scheme0Engine.h"
#include "engine/scheme0/Scheme0Patterns.h"
#include "engine/scheme0/Scheme0Transforms.h"

namespace tonvane {

// Per band and scale, the centre bin and the lo and hi bin offsets, plus firstBin and lastBin over
// all of them. BuildScaledBandWindows fills it; ring sizing and RefreshBandSums read it.
ScaledBandWindowTable ScaledBandWindows;
// StretchOffsets[j][t] is the ring row offset of chip j under stretch t, counted from ringStart;
// BuildStretchOffsets fills it.
std::int32_t StretchOffsets[64][kStretches];

namespace {

constexpr int N = kScheme0FrameSize;
// 10^(-0.4) ≈ 0.398, so a bin counts as audible even a little below its masking threshold.
constexpr float kAudibleFactor = 0.39810717f;  // -4 dB
constexpr float kAudibleFloor = 1e-8f;
// One score per stretch, scale and high part.
constexpr int kHyp = kStretches * kScales * kHighParts;

// Sixteen floats, one per high part, handled as four 4-lane vectors so that the record
// updates are vectorised at every optimisation level.
typedef float Lanes __attribute__((vector_size(16)));
struct alignas(64) PerHigh {
    Lanes v[4];
    // High part h sits in lane h % 4 of vector h / 4.
    float operator[](int h) const { return v[h / 4][h % 4]; }
};

// All detector analysis shares the one static instance returned by A(). PrepareDetectorAnalysis
// must fill it before AnalyzeDetectorFrames and ScoreHypotheses use it.
struct AnalysisState {
    float window[N];
    SampleReader reader = nullptr;
    std::vector<float> block;
    // The MCLT overlap of each channel, 3N/2 floats per channel, laid out one channel after
    // another.
    std::vector<float> history;  // 3N/2 per channel
    float frame[N], cosPart[N], sinPart[N], power[N], threshold[N], level[N];
    bool audible[N];
    // The current frame's audible levels and counts are held back to start the next row. Each row
    // therefore sums two consecutive frames.
    float carryLevel[N];
    std::int16_t carryCount[N];
    // Per ring row, scale and band: the audible count and the level total over the
    // band's analysed bins, refreshed whenever the row is written.
    std::vector<float> bandCount, bandLevel;
    // Raw chips as 0/1 floats, [band][chip][high], for the 16-wide record updates.
    PerHigh chipMask[120][64];
    // Scoring accumulators: the chip-1 share per (stretch, scale, bit, high) and the
    // totals per (stretch, scale, bit); the chip-0 share is their difference.
    PerHigh count1[kStretches][kScales][kMaxLowBits];
    PerHigh sum1[kStretches][kScales][kMaxLowBits];
    // Totals over all bins of a slot, whatever their chip, so the chip-0 share is found by
    // subtraction.
    float countAll[kStretches][kScales][kMaxLowBits];
    float sumAll[kStretches][kScales][kMaxLowBits];
    float score[kHyp];
    // Z-score and bits of the latest ScoreHypotheses call.
    ScoreOutcome last{0.0f, 0};
};

AnalysisState& A() {
    static AnalysisState state;
    return state;
}

// Maps a band's width d = end - start to bin offsets around its centre. d = 3 gives 0..1 and d =
// 10 gives -2..2; widths outside -1..11 get -3..3.
int BandSpan(int d, bool high) {
    static constexpr int kLo[13] = {0, 0, 0, 0, 0, -1, 0, -1, -1, -2, -2, -2, -2};
    static constexpr int kHi[13] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 2, 3};
    if (d < -1 || d > 11) return high ? 3 : -3;
    return high ? kHi[d + 1] : kLo[d + 1];
}

void RefreshBandSums(const LevelRing* ring, int row) {
    AnalysisState& a = A();
    const ScaledBandWindowTable& sb = ScaledBandWindows;
    const float* lev = ring->levelSum + static_cast<size_t>(row) * ring->rowLength;
    const std::int16_t* cnt = ring->audibleCount + static_cast<size_t>(row) * ring->rowLength;
    float* bc = a.bandCount.data() + static_cast<size_t>(row) * kScales * 120;
    float* bl = a.bandLevel.data() + static_cast<size_t>(row) * kScales * 120;
    for (int s = 0; s < kScales; ++s) {
        for (int b = 0; b < 120; ++b) {
            // Bin range of band b at scale s, taken relative to the ring row, which starts at
            // firstBin.
            const int from = sb.centre[b][s] + sb.lo[b][s] - sb.firstBin;
            const int to = sb.centre[b][s] + sb.hi[b][s] - sb.firstBin;
            std::int32_t total = 0;
            float levelTotal = 0.0f;
            for (int i = from; i <= to; ++i) {
                // Only positive counts add to the audible total; levels add for every bin of the
                // band.
                if (cnt[i] > 0) total += cnt[i];
                levelTotal += lev[i];
            }
            bc[s * 120 + b] = static_cast<float>(total);
            bl[s * 120 + b] = levelTotal;
        }
    }
}

}  // namespace

// At 48000 Hz a 2048-sample frame lasts about 42.7 ms.
float Scheme0FrameDuration(std::int32_t sampleRate) { return 2048 / static_cast<float>(sampleRate); }

std::int32_t Scheme0FramesPerMessage(std::int32_t w, std::int32_t sampleRate) {
    // Truncated: w = 0 at 48000 Hz gives 4.5 / 0.04267 = 105.5, so 105 frames.
    return static_cast<std::int32_t>(MessageDuration(w) / Scheme0FrameDuration(sampleRate));
}

bool IsCodeInList(const std::uint32_t* list, std::int32_t count, std::uint32_t code) {
    // A null list or a count of zero or less matches no code.
    if (list == nullptr) return false;
    for (int i = 0; i < count; ++i)
        if (list[i] == code) return true;
    return false;
}

void BuildScaledBandWindows(std::int32_t sampleRate) {
    ScaledBandWindowTable& sb = ScaledBandWindows;
    for (int s = 0; s < kScales; ++s) {
        // Scales run from 0.95 to 1.05 in steps of 1/60.
        const float scale = static_cast<float>(0.95 + s / 60.0);
        BandTable table;
        BuildBandTable(&table, sampleRate, scale);
        for (int b = 0; b < 120; ++b) {
            sb.centre[b][s] = table.centre[b];
            const int d = table.end[b] - table.start[b];
            sb.lo[b][s] = BandSpan(d, false);
            sb.hi[b][s] = BandSpan(d, true);
        }
    }
    // The ring row spans from band 0 at the smallest scale to band 119 at the largest. This
    // assumes those two bins lie lowest and highest.
    sb.firstBin = sb.centre[0][0] + sb.lo[0][0];
    sb.lastBin = sb.centre[119][6] + sb.hi[119][6];
}

void BuildStretchOffsets(std::int32_t framesPerMessage) {
    const int K = Scheme0Chips();
    for (int t = 0; t < kStretches; ++t) {
        // Stretches run from 0.9 to 1.1 in steps of 1/30.
        const float f = static_cast<float>(0.9 + t / 30.0);
        for (int j = 0; j < K; ++j)
            StretchOffsets[j][t] = static_cast<std::int32_t>(
                framesPerMessage * ((j + 0.2) * static_cast<double>(f)) / K + 1);
    }
}

float PowerLevel(float power) {
    // Zero power becomes the smallest denormal, about -448.5 dB, so the logarithm stays finite.
    if (power == 0.0f) power = std::numeric_limits<float>::denorm_min();
    return static_cast<float>(10 * std::log10(power));
}

void LiftLogSpectrum(float* level) {
    // The log spectrum is transformed and its ten lowest coefficients are removed. The others are
    // capped at 3 from above before a second transform, and the first four bins are then cleared.
    Dst4(level, N);
    for (int i = 0; i < 10; ++i) level[i] = 0.0f;
    for (int i = 10; i < N; ++i)
        if (level[i] > 3.0f) level[i] = 3.0f;
    Dst4(level, N);
    for (int i = 0; i < 4; ++i) level[i] = 0.0f;
}

void PrepareDetectorAnalysis(LevelRing* ring, std::int32_t channels, std::int32_t sampleRate,
                             SampleReader reader) {
    AnalysisState& a = A();
    a.reader = reader;
    SineWindow(a.window, N);
    BuildHearingThresholdBins(sampleRate);
    // One frame of interleaved samples for all channels.
    a.block.assign(static_cast<size_t>(channels) * N, 0.0f);
    a.history.assign(static_cast<size_t>(channels) * (3 * N / 2), 0.0f);
    std::fill(std::begin(a.threshold), std::end(a.threshold), 0.0f);
    const int w = Scheme0Width();
    const int U = Scheme0FramesPerMessage(w, sampleRate);
    // The ring holds 1.1 messages, so chip offsets stretched up to 1.1 still fall inside it.
    ring->ringLength = static_cast<std::int32_t>(std::ceil(U * 1.1));
    // The rows need ScaledBandWindows, so BuildScaledBandWindows must run before this call.
    ring->rowLength = ScaledBandWindows.lastBin - ScaledBandWindows.firstBin + 1;
    ring->ringStart = 0;
    const size_t cells = static_cast<size_t>(ring->ringLength) * ring->rowLength;
    // The arrays are zero-initialised; the ring owns them until ReleaseDetectorAnalysis.
    ring->levelSum = new float[cells]();
    ring->audibleCount = new std::int16_t[cells]();
    const size_t bands = static_cast<size_t>(ring->ringLength) * kScales * 120;
    a.bandCount.assign(bands, 0.0f);
    a.bandLevel.assign(bands, 0.0f);
    const int K = Scheme0Chips();
    for (int b = 0; b < 120; ++b)
        for (int m = 0; m < K; ++m)
            for (int h = 0; h < kHighParts; ++h)
                a.chipMask[b][m].v[h / 4][h % 4] = static_cast<float>(DetectorPattern[b][m][h]);
    ClearDetectorCarries();
}

void ReleaseDetectorAnalysis(LevelRing* ring) {
    delete[] ring->levelSum;
    delete[] ring->audibleCount;
    // After release the pointers are null, so a second release deletes null, which does nothing.
    ring->levelSum = nullptr;
    ring->audibleCount = nullptr;
}

void ClearDetectorCarries() {
    AnalysisState& a = A();
    std::fill(std::begin(a.carryLevel), std::end(a.carryLevel), 0.0f);
    std::fill(std::begin(a.carryCount), std::end(a.carryCount), std::int16_t{0});
}

void AnalyzeDetectorFrames(LevelRing* ring, std::int32_t frames, std::int32_t channels,
                           std::int32_t rowLength, std::int32_t sampleRate, bool silent) {
    AnalysisState& a = A();
    const int firstBin = ScaledBandWindows.firstBin;
    const int lastBin = ScaledBandWindows.lastBin;
    const int samples = channels * N;
    float* block = a.block.data();
    for (int k = 0; k < frames; ++k) {
        // Frame k goes to row ringStart + k, wrapping round the ring.
        const int row = (ring->ringStart + k) % ring->ringLength;
        float* lev = ring->levelSum + static_cast<size_t>(row) * rowLength;
        std::int16_t* cnt = ring->audibleCount + static_cast<size_t>(row) * rowLength;
        for (int b = firstBin; b <= lastBin; ++b) {
            // Each row starts from the previous frame's carry, and the carry is then cleared for
            // this frame.
            cnt[b - firstBin] = a.carryCount[b];
            lev[b - firstBin] = a.carryLevel[b];
            a.carryCount[b] = 0;
            a.carryLevel[b] = 0.0f;
        }
        // Silent frames run zeros through the same analysis, so the history and the carries still
        // advance.
        if (silent) {
            std::fill(block, block + samples, 0.0f);
        } else {
            std::int32_t got = a.reader(block, samples);
            // A negative count is taken as no samples.
            if (got < 0) got = 0;
            // A short read at the end of the input leaves silence, not older samples.
            if (got < samples) std::fill(block + got, block + samples, 0.0f);
        }
        for (int ch = 0; ch < channels; ++ch) {
            // Takes channel ch out of the interleaved block.
            for (int i = 0; i < N; ++i) a.frame[i] = block[i * channels + ch];
            McltAnalysis(a.cosPart, a.sinPart, a.frame, a.history.data() + ch * (3 * N / 2),
                         a.window, N);
            float sum = 0.0f;
            for (int i = 0; i < N; ++i) {
                a.power[i] = a.cosPart[i] * a.cosPart[i] + a.sinPart[i] * a.sinPart[i];
                sum += a.power[i];
            }
            const float m = sum / 2048;
            // Quiet frames are scaled so that their mean becomes g. Below 0.005 the power is
            // multiplied by 6; between 0.005 and 0.1, g rises linearly from 0.03 to 0.1. For
            // example, m = 0.05 gives g = 0.0632, a factor of 1.26.
            if (m < 0.1f) {
                const float g = m > 0.005f ? 0.7368421f * m + 0.02631579f : 6 * m;
                const float f = g / m;
                for (int i = 0; i < N; ++i) a.power[i] *= f;
            }
            MaskingThreshold(a.threshold, a.power, N, sampleRate);
            for (int i = 0; i < N; ++i) {
                // A bin counts only above both 0.398 times its threshold and 1e-8.
                a.audible[i] = a.threshold[i] * kAudibleFactor < a.power[i] && kAudibleFloor < a.power[i];
                a.level[i] = PowerLevel(a.power[i]);
            }
            LiftLogSpectrum(a.level);
            for (int b = firstBin; b <= lastBin; ++b) {
                // Only audible bins add level and count, both to this row and to the carry for the
                // next row. All channels add into the same row.
                if (!a.audible[b]) continue;
                lev[b - firstBin] += a.level[b];
                cnt[b - firstBin] += 1;
                a.carryLevel[b] += a.level[b];
                a.carryCount[b] += 1;
            }
        }
        // Band sums are refreshed once all channels have added to the row.
        RefreshBandSums(ring, row);
    }
}

std::int32_t ScoreHypotheses(const LevelRing* ring, std::int32_t rowLength,
                             std::int32_t* bestStretch, std::int32_t* bestScale) {
    (void)rowLength;
    AnalysisState& a = A();
    const int L = Scheme0LowBits();
    const int c = ChipsPerSymbol(Scheme0Width());
    // The accumulators are cleared on every call, since they are summed with +=.
    std::memset(a.count1, 0, sizeof a.count1);
    std::memset(a.sum1, 0, sizeof a.sum1);
    std::memset(a.countAll, 0, sizeof a.countAll);
    std::memset(a.sumAll, 0, sizeof a.sumAll);

    for (int l = 0; l < L; ++l) {
        // Chips c·l through c·l + c - 1 carry low bit l.
        for (int m = c * l; m < c * l + c; ++m) {
            for (int t = 0; t < kStretches; ++t) {
                // Offsets stay below ringLength, so a single subtraction wraps the row.
                int row = ring->ringStart + StretchOffsets[m][t];
                if (row >= ring->ringLength) row -= ring->ringLength;
                const float* bc = a.bandCount.data() + static_cast<size_t>(row) * kScales * 120;
                const float* bl = a.bandLevel.data() + static_cast<size_t>(row) * kScales * 120;
                for (int s = 0; s < kScales; ++s) {
                    for (int b = 0; b < 120; ++b) {
                        const float total = bc[s * 120 + b];
                        const float levelTotal = bl[s * 120 + b];
                        // Band b's sums for low bit l are filed under slot g, so each slot gathers
                        // bands from across the spectrum.
                        const int g = BandPermutations[b][l];
                        a.countAll[t][s][g] += total;
                        a.sumAll[t][s][g] += levelTotal;
                        const PerHigh& mask = a.chipMask[b][m];
                        PerHigh& dc = a.count1[t][s][g];
                        PerHigh& ds = a.sum1[t][s][g];
                        for (int k = 0; k < 4; ++k) {
                            // The 0/1 mask adds the totals only for high parts whose chip is 1 in
                            // this band, 16 high parts at a time.
                            dc.v[k] += mask.v[k] * total;
                            ds.v[k] += mask.v[k] * levelTotal;
                        }
                    }
                }
            }
        }
    }

    const float nan = std::nanf("");
    for (int t = 0; t < kStretches; ++t) {
        for (int s = 0; s < kScales; ++s) {
            for (int h = 0; h < kHighParts; ++h) {
                float total = 0.0f;
                for (int j = 0; j < L; ++j) {
                    const float c1 = a.count1[t][s][j][h];
                    const float s1 = a.sum1[t][s][j][h];
                    const float c0 = a.countAll[t][s][j] - c1;
                    const float s0 = a.sumAll[t][s][j] - s1;
                    // For each slot, the mean level of chip-1 bins minus that of chip-0 bins,
                    // taken absolute and scaled by 0.125; the scores are then averaged over the L
                    // slots. A slot with no bins divides 0 by 0, and its NaN never wins the search
                    // below.
                    total += std::fabs(s1 / c1 - s0 / c0) * 0.125f;
                }
                a.score[(t * kScales + s) * kHighParts + h] = L > 0 ? total / L : nan;
            }
        }
    }

    float best = 0.0f;
    int bh = 0, bs = 0, bt = 0;
    // best starts at 0, so with no positive score the result is hypothesis 0. With strict >, ties
    // keep the first hypothesis met in this h, s, t order.
    for (int h = 0; h < kHighParts; ++h)
        for (int s = 0; s < kScales; ++s)
            for (int t = 0; t < kStretches; ++t) {
                const float v = a.score[(t * kScales + s) * kHighParts + h];
                if (v > best) {
                    best = v;
                    bh = h;
                    bs = s;
                    bt = t;
                }
            }
    double mean = 0.0;
    for (int i = 0; i < kHyp; ++i) mean += a.score[i];
    mean /= kHyp;
    double var = 0.0;
    for (int i = 0; i < kHyp; ++i) var += (a.score[i] - mean) * (a.score[i] - mean);
    // Population standard deviation over all hypotheses.
    const double sd = std::sqrt(var / kHyp);
    const int bi = (bt * kScales + bs) * kHighParts + bh;
    // Only the winning score becomes a z-score: a mean of 0.10, a deviation of 0.02 and a best of
    // 0.18 give 4.0.
    a.score[bi] = static_cast<float>((a.score[bi] - mean) / sd);
    std::uint32_t bits = 0;
    for (int j = 0; j < L && j < 32; ++j) {
        const float c1 = a.count1[bt][bs][j][bh];
        const float s1 = a.sum1[bt][bs][j][bh];
        const float c0 = a.countAll[bt][bs][j] - c1;
        const float s0 = a.sumAll[bt][bs][j] - s1;
        // Bit j is set when chip-1 bins are on average quieter than chip-0 bins under the winning
        // hypothesis; j < 32 keeps the shift in range.
        if (s1 / c1 - s0 / c0 < 0) bits |= 1u << j;
    }
    a.last = {a.score[bi], bits};
    *bestStretch = bt;
    *bestScale = bs;
    // Returns the high part; stretch and scale leave through the pointers.
    return bh;
}

// Gives {0, 0} until ScoreHypotheses has run.
ScoreOutcome LastScore() { return A().last; }

}  // namespace tonvane
