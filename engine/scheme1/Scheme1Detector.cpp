// The scheme 1 detector: eight overlapping windows per block, a liftered log spectrum
// of the band, and either a per-window decision (minimal mode) or symbol-by-symbol
// demodulation of the last five blocks under the five sign rotations (full mode).
#include <algorithm>
#include <cmath>

#include "engine/scheme1/Scheme1.h"

namespace tonvane {
namespace scheme1 {

// A single process-wide record reused by every run; each run resets its tables and buffers.
DetectorScheme1State& DetectorState() {
    static DetectorScheme1State state;
    return state;
}

void CepstralLifter(DetectorScheme1State& s) {
    // Clearing the first kLifterCoefficients coefficients of the DCT-II and transforming
    // back equals subtracting those coefficients' share of the inverse, which is what is
    // computed here: c_k = sum_m x[m] cos(pi (2m + 1) k / 2n), then
    // x[m] -= (2 / n) (c_0 / 2 + sum_{k >= 1} c_k cos(pi (2m + 1) k / 2n)).
    std::vector<double>& x = s.levelSpectrum;
    const std::size_t n = x.size();
    const std::size_t count = std::min<std::size_t>(kLifterCoefficients, n);
    // The basis depends only on the spectrum length. It is built on the first call of a run, which
    // clears it, and is reused for every window.
    if (s.lifterBasis.size() != count * n) {
        s.lifterBasis.resize(count * n);
        for (std::size_t k = 0; k < count; ++k)
            for (std::size_t m = 0; m < n; ++m)
                s.lifterBasis[k * n + m] = std::cos(3.14159265358979323846 * (2.0 * m + 1.0) * k / (2.0 * n));
    }
    double c[kLifterCoefficients] = {};
    for (std::size_t m = 0; m < n; ++m)
        for (std::size_t k = 0; k < count; ++k) c[k] += x[m] * s.lifterBasis[k * n + m];
    c[0] *= 0.5;
    for (std::size_t k = 0; k < count; ++k) {
        const double scale = c[k] * 2.0 / n;
        const double* basis = s.lifterBasis.data() + k * n;
        for (std::size_t m = 0; m < n; ++m) x[m] -= scale * basis[m];
    }
}

// Bit v reads m bins spaced step apart, starting at decimated index startBin / step + v * m. It
// scores 1 when those bins correlate positively with the alternating pattern, else 0; a NaN
// correlation also gives 0. Example: startBin 85, step 4 and m 3 make bit 0 read bins 84, 88 and
// 92.
void DemodulateMinimalMode(DetectorScheme1State& s, u32 step, std::vector<double>& soft) {
    const std::size_t m = s.minimalPattern.size();
    std::vector<double> run(m);
    soft.assign(s.totalBits, 0.0);
    for (u32 v = 0; v < s.totalBits; ++v) {
        const std::size_t first = s.startBin / step + v * m;
        for (std::size_t j = 0; j < m; ++j) run[j] = s.levelSpectrum[(first + j) * step];
        soft[v] = NormalizedCorrelation(run.data(), s.minimalPattern.data(), m) > 0 ? 1.0 : 0.0;
    }
}

// Works from the inside out over the d0 slots of the bit, using the patterns of the previous
// symbol's value. Each run of d2 chips is correlated with p2, the d1 run results with p1, and the
// d0 slot results with p0. The result lies in [-1, 1], or is NaN for zero energy.
double CorrelateSymbolBit(const DetectorScheme1State& s, u32 previous, u32 bit,
                          const std::vector<double>& band) {
    const std::vector<int>& p0 = s.codebook[0][previous];
    const std::vector<int>& p1 = s.codebook[1][previous];
    const std::vector<int>& p2 = s.codebook[2][previous];
    const std::size_t d0 = p0.size(), d1 = p1.size(), d2 = p2.size();
    const std::size_t cps = s.chipsPerSlot;
    // The lengths come from a cube-root split of fewer than 8192 bins per bit, so each stays at 21
    // or below, within these arrays.
    double slotValues[64];
    double runValues[64];
    for (std::size_t k = 0; k < d0; ++k) {
        const double* slot = band.data() + std::size_t{s.bitSlots[bit][k]} * cps;
        for (std::size_t i = 0; i < d1; ++i) runValues[i] = NormalizedCorrelation(slot + i * d2, p2.data(), d2);
        slotValues[k] = NormalizedCorrelation(runValues, p1.data(), d1);
    }
    return NormalizedCorrelation(slotValues, p0.data(), d0);
}

// Each symbol is read with the code book entries chosen by the previous decoded symbol, or by
// symbolKey for the first. One wrong symbol therefore changes the patterns used for the next.
// Example: 18 bits at 4 bits per symbol give four symbols of 4 bits and a last one of 2.
void DemodulateSymbols(const DetectorScheme1State& s, const std::vector<double>& band,
                       std::vector<double>& soft) {
    soft.assign(s.totalBits, 0.0);
    const u32 symbolCount = SymbolCount(s);
    u32 previous = s.symbolKey;
    for (u32 i = 0; i < symbolCount; ++i) {
        const u32 first = i * s.symbolBits;
        const u32 bits = std::min(s.symbolBits, s.totalBits - first);
        u32 value = 0;
        double sum = 0.0;
        for (u32 j = 0; j < bits; ++j) {
            const double v = CorrelateSymbolBit(s, previous, first + j, band);
            soft[first + j] = v;
            sum += std::fabs(v);
            if (v > 0) value |= 1u << (bits - 1 - j);
        }
        // Only the first symbol is gated. Zeroing soft makes PassesSignificance fail on its mean.
        if (i == 0) {
            const double mean = sum / bits;
            if (!(mean >= 0.65) || !std::isfinite(mean)) {
                std::fill(soft.begin(), soft.end(), 0.0);
                return;
            }
        }
        previous = value;
    }
}

void AddDetection(DetectorScheme1State& s, const DetectionRecord& record) {
    s.detections.push_back(record);
    while (s.detections.size() > kMaxDetectionRecords) s.detections.pop_front();
}

namespace {

std::vector<u32> CopyList(const std::uint32_t* values, std::int32_t count) {
    if (!values || count <= 0) return {};
    return std::vector<u32>(values, values + count);
}

// Full-mode acceptance: a t test on the median correlation and a floor on the mean.
bool PassesSignificance(DetectorScheme1State& s, const std::vector<double>& soft) {
    double sum = 0.0;
    for (double v : soft) sum += std::fabs(v);
    const double mean = sum / soft.size();
    if (!(mean >= 0.65) || !std::isfinite(mean)) return false;
    std::vector<double>& a = s.sortScratch;
    a.resize(soft.size());
    for (std::size_t i = 0; i < soft.size(); ++i) a[i] = std::fabs(soft[i]);
    std::sort(a.begin(), a.end());
    const std::size_t h = a.size() / 2;
    // r is the mean of the sorted magnitudes at h - 1 and h: the 2nd and 3rd of 4 values, and also
    // the 2nd and 3rd of 5.
    const double r = a.size() == 1 ? a[0] : (a[h - 1] + a[h]) / 2.0;
    // This is the t statistic of a correlation r over sampleCount samples. An r of 1 gives an
    // infinite t, which is refused; a threshold of 0 passes every finite t.
    const double t = std::sqrt(static_cast<double>(s.sampleCount) - 2.0) * r / std::sqrt(1.0 - r * r);
    return std::fabs(t) >= s.tThreshold && std::isfinite(t);
}

}  // namespace
}  // namespace scheme1

// Reads blocks of blockSize frames until a stop is requested or the reader runs dry. It analyses
// eight windows per block, records each accepted word and passes the records to TrackSync after
// every block.
void DetectWatermarksScheme1(const EngineCallbacks* callbacks, const DecoderParameters* parameters) {
    using namespace scheme1;
    const EngineCallbacks& cb = *callbacks;
    const DecoderParameters& p = *parameters;
    auto finish = [&cb] {
        if (!cb.stopQuery(0)) cb.stopQuery(1);
    };

    Scheme1Request request = MakeScheme1Request(cb, p);
    request.decoderFactor = p.decoderFactor;
    const Scheme1Settings settings = ValidateScheme1(request);
    if (!settings.ok) {
        cb.report(cb.context, EngineEventKind::Detection, settings.error.c_str(), 0.0, 0.0, 0);
        finish();
        return;
    }

    const std::vector<u32> list1 = CopyList(p.codeIdRange, p.codeIdRangeCount);
    const std::vector<u32> list2 = CopyList(p.codeIdEERange, p.codeIdEERangeCount);
    DetectorScheme1State& s = DetectorState();
    // Order matters: pvalue and decimation must be set before InitScheme1Codebook and
    // BuildScheme1Sequences read them. The generator's draws must also follow the encoder's.
    StartScheme1Run(s, settings, p.key, p.minimal != 0, &s.randomKey, &s.symbolKey);
    s.pvalue = p.pvalue;
    s.decimation = 1u << p.decoderFactor;
    // blockSize is 15/8 of the frame, so the eight windows at offsets w * n / 8 span a block
    // exactly: n = 2048 gives 3840, and the last window covers samples 1792 to 3839.
    s.blockSize = static_cast<u32>(s.frameSize * 1.875);
    s.bandStartHz = static_cast<u32>(std::max(0, p.bandStartHz));
    s.bandEndHz = static_cast<u32>(std::max(0, p.bandEndHz));
    s.decayTimer = static_cast<u32>(std::max(0, p.decayTimer));
    s.subFrameSize = 0;
    InitScheme1Transform(s);
    s.lifterBasis.clear();
    InitScheme1Codebook(s);
    BuildScheme1Sequences(s);

    const u32 n = s.frameSize, h = s.halfFrame, channels = static_cast<u32>(p.channels);
    // The band holds slotCount * chipsPerSlot values starting at bin startBin - 1. That is at most
    // endBin - startBin values, so the copy stays inside the half spectrum.
    const std::size_t bandLength = s.minimal ? 0 : std::size_t{s.slotCount} * s.chipsPerSlot;
    // Nothing of an earlier run survives: history, samples and records start empty.
    for (auto& block : s.blockHistory)
        for (auto& band : block) band.assign(bandLength, 0.0);
    for (auto& sum : s.rotatedSums) sum.assign(bandLength, 0.0);
    s.detections.clear();
    s.blockSamples.assign(std::size_t{channels} * s.blockSize, 0.0f);
    s.frameValues.assign(n, 0.0);
    s.frameSpectrum.assign(n, Complex{});
    s.levelSpectrum.assign(h, 0.0);

    std::uint64_t position = 0;
    double lastRawTime = -1.0;
    SyncState sync;
    std::vector<double>& soft = s.soft;

    auto accept = [&](const std::vector<double>& values) {
        // Removes the random key, checks the CRC over the whole word and then drops the CRC bits.
        // Example: with crc 4, the word 0x1A3 yields code 0x1A when its remainder is 0.
        const u32 word = SignsToBits(values, 0) ^ s.randomKey;
        if (CrcRemainder(word, static_cast<u32>(p.crc)) != 0) return;
        const double timeMs = static_cast<double>(position) / p.sampleRate * 1000.0;
        const u32 code = word >> p.crc;
        AddDetection(s, {code, timeMs, 0.65});
        // All windows of a block share one position, so a live run sends at most one report per
        // block.
        if (timeMs != lastRawTime && p.isFile == 0) {
            cb.processingReport(cb.context, EngineEventKind::Detection, "", timeMs, 65.0, code);
            lastRawTime = timeMs;
        }
    };

    for (;;) {
        if (cb.stopQuery(0)) break;
        const std::int32_t got =
            p.sampleReader(s.blockSamples.data(), static_cast<std::int32_t>(s.blockSamples.size()));
        if (got <= 0) break;
        // Only the first channel of the interleaved samples is analysed.
        const std::size_t frames = static_cast<std::size_t>(got) / channels;

        if (!s.minimal) {
            // Holds the last five blocks, oldest first. The oldest moves to index 4 and is cleared
            // for the current block, so skipped windows stay zero.
            std::rotate(s.blockHistory.begin(), s.blockHistory.begin() + 1, s.blockHistory.end());
            for (auto& band : s.blockHistory[4]) std::fill(band.begin(), band.end(), 0.0);
        }
        for (u32 w = 0; w < 8; ++w) {
            const std::size_t offset = std::size_t{w} * n / 8;
            // Only windows that the delivered samples cover are analysed.
            if (offset + n > frames) continue;
            for (u32 i = 0; i < n; ++i)
                s.frameValues[i] = s.blockSamples[(offset + i) * channels] * s.frameWindow[i];
            RealTransform(s, s.frameValues.data(), s.frameSpectrum.data());
            bool usable = true;
            for (u32 k = 0; k < h && usable; ++k) {
                const Complex& x = s.frameSpectrum[k];
                // 20 ln |X|, taken as 10 ln |X|^2.
                const double level = 10.0 * std::log(x.re * x.re + x.im * x.im);
                s.levelSpectrum[k] = level;
                usable = std::isfinite(level);
            }
            // A window with an empty or broken bin (digital silence, for one) carries
            // no mark and would turn the whole liftered spectrum into NaN.
            if (!usable) continue;
            CepstralLifter(s);
            if (s.minimal) {
                DemodulateMinimalMode(s, s.decimation, soft);
                accept(soft);
            } else {
                std::copy(s.levelSpectrum.begin() + (s.startBin - 1),
                          s.levelSpectrum.begin() + (s.startBin - 1) + bandLength, s.blockHistory[4][w].begin());
            }
        }
        if (!s.minimal) {
            for (u32 w = 0; w < 8; ++w) {
                // Each rotation weights the five stored blocks by one cyclic shift of
                // kSignPattern. All five shifts are tried, giving up to 40 demodulations per
                // block.
                for (int m = 0; m < 5; ++m) {
                    std::vector<double>& sum = s.rotatedSums[m];
                    std::fill(sum.begin(), sum.end(), 0.0);
                    for (int b = 0; b < 5; ++b) {
                        const double sign = s.signRotations[m][b];
                        const std::vector<double>& band = s.blockHistory[b][w];
                        for (std::size_t x = 0; x < bandLength; ++x) sum[x] += sign * band[x];
                    }
                    DemodulateSymbols(s, sum, soft);
                    if (PassesSignificance(s, soft)) accept(soft);
                }
            }
        }
        if (p.isFile != 0 && p.totalFrames != 0) {
            const double fraction = (static_cast<double>(s.blockSize) + position) / p.totalFrames;
            cb.progress(cb.context, std::clamp(fraction, 0.0, 1.0));
        }
        // position still marks the block's start here. It then advances by blockSize, however many
        // frames were delivered.
        TrackSync(sync, s, cb, position, list1, list2, p);
        position += s.blockSize;
    }
    finish();
}

}  // namespace tonvane
