#include <algorithm>
#include <cmath>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {

void CodeToSymbolSequence(const EncoderScheme1State& s, std::vector<int>& chips, u32 word) {
    const u32 w = word ^ s.randomKey;
    const u32 total = s.totalBits;
    auto bit = [&](u32 j) { return (w >> (total - 1 - j)) & 1u; };
    std::fill(chips.begin(), chips.end(), 0);
    if (s.minimal) {
        const std::size_t m = s.minimalPattern.size();
        for (u32 j = 0; j < total; ++j) {
            const std::vector<int>& p = bit(j) ? s.minimalPattern : s.minimalNegPattern;
            std::copy(p.begin(), p.end(), chips.begin() + s.startBin + j * m);
        }
        return;
    }
    // Symbols are chained: the patterns of a symbol position are chosen by the value of
    // the symbol before it (the first by the symbol key). When totalBits is not a
    // multiple of symbolBits, the trailing bits form one more, shorter symbol.
    const u32 symbolCount = SymbolCount(s);
    const u32 mask = (1u << s.symbolBits) - 1u;
    std::vector<const std::vector<int>*> slotSigns(symbolCount);
    std::vector<std::vector<int>> slotChips(symbolCount);
    u32 prev = s.symbolKey;
    for (u32 i = 0; i < symbolCount; ++i) {
        slotSigns[i] = &s.codebook[0][prev];
        slotChips[i] = BuildSymbolPattern(s, prev);
        if ((i + 1) * s.symbolBits <= total) prev = (w >> (total - (i + 1) * s.symbolBits)) & mask;
    }
    const u32 cps = s.chipsPerSlot;
    const std::size_t base = s.startBin - 1;  // the layout starts one bin below the band
    for (u32 j = 0; j < total; ++j) {
        const u32 u = j / s.symbolBits;
        const int bitSign = bit(j) ? 1 : -1;
        const std::vector<int>& signs = *slotSigns[u];
        const std::vector<int>& pattern = slotChips[u];
        for (u32 k = 0; k < s.slotsPerBit; ++k) {
            const int sign = bitSign * signs[k];
            int* out = chips.data() + base + std::size_t{s.bitSlots[j][k]} * cps;
            for (u32 x = 0; x < cps; ++x) out[x] = sign * pattern[x];
        }
    }
}

void ApplyAntiReverberationFilter(const Scheme1State& s, std::vector<int>& chips,
                                  const std::vector<double>& magnitude) {
    const long h = static_cast<long>(s.halfFrame);
    // The scan starts four bins below the band but never below bin 1, so it never reads
    // or clears bins outside the spectrum.
    const long first = std::max(1L, static_cast<long>(s.startBin) - 4);
    long peaks[5];
    int count = 0;
    for (long i = first; i < h - 2; ++i) {
        const double v = magnitude[i];
        if (!(v > magnitude[i - 1] && v > magnitude[i + 1])) continue;
        int at = 0;
        while (at < count && !(magnitude[peaks[at]] < v)) ++at;
        if (at == count && count > 3) continue;
        for (int k = count; k > at; --k) peaks[k] = peaks[k - 1];
        peaks[at] = i;
        if (++count == 5) count = 4;
    }
    for (int p = 0; p < count; ++p) {
        const long lo = std::max(0L, peaks[p] - 2), hi = std::min(h - 1, peaks[p] + 2);
        for (long b = lo; b <= hi; ++b) chips[b] = 0;
    }
}

void EmbedSymbols(EncoderScheme1State& s, std::vector<double>& outputFrame, double alpha,
                  std::vector<Complex>& spectrum, const std::vector<int>& chips, bool skip) {
    // Scaling a bin's magnitude while keeping its phase is a multiplication of the
    // complex bin by a real factor, so the bins are scaled in place (no polar round
    // trip). Bins 0 .. H - 1 carry the chips; bin H is left as it is.
    const std::size_t n = outputFrame.size();
    const std::size_t h = chips.size();
    const double g = alpha / kStrengthScale;
    for (std::size_t j = 0; j < h; ++j) {
        double f = 1.0;
        if (!skip && chips[j] == 1)
            f = s.binWeights[j] * g;
        else if (!skip && chips[j] == -1)
            f = 1.0 / (s.binWeights[j] * g);
        if (f != 1.0) spectrum[j] = {spectrum[j].re * f, spectrum[j].im * f};
        if (j > 0) spectrum[n - j] = {spectrum[j].re, -spectrum[j].im};
    }
    ComplexTransform(s, spectrum.data(), static_cast<u32>(n), true);
    for (std::size_t j = 0; j < n; ++j) outputFrame[j] = spectrum[j].re;
}

void ResampleBinWeights(std::vector<double>& weights, u32 halfFrame) {
    weights.assign(halfFrame, 0.0);
    LanczosResample(kBinWeightCurve, kBinWeightCurveSize, weights.data(), halfFrame);
}

double LeastStrength(u32 halfFrame, u32 firstBin, u32 endBin) {
    std::vector<double> weights;
    ResampleBinWeights(weights, halfFrame);
    endBin = std::min(endBin, halfFrame);
    if (firstBin >= endBin) return 0.0;
    const double least = *std::min_element(weights.begin() + firstBin, weights.begin() + endBin);
    return std::ceil(kStrengthScale / least * 1000.0) / 1000.0;
}

double LanczosKernel(double x) {
    constexpr double kPi = 3.14159265358979323846;
    if (x == 0.0) return 1.0;
    if (std::fabs(x) >= 3.0) return 0.0;
    const double px = kPi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

void LanczosResample(const double* source, u32 sourceCount, double* target, u32 targetCount) {
    const double scale = static_cast<double>(targetCount) / sourceCount;
    const double c = std::min(1.0, scale);
    const double support = 3.0 / c;
    for (u32 i = 0; i < targetCount; ++i) {
        const double m = (i + 0.5) / scale;
        const long lo = static_cast<long>(std::max(0.0, m - support + 0.5));
        const long hi = static_cast<long>(std::min<double>(sourceCount, m + support + 0.5));
        if (lo >= hi) {
            target[i] = 0.0;
            continue;
        }
        double sum = 0.0, weights = 0.0;
        for (long k = lo; k < hi; ++k) {
            const double wgt = LanczosKernel(c * (k + 0.5 - m));
            sum += wgt * source[k];
            weights += wgt;
        }
        target[i] = (weights != 0.0 && weights != 1.0) ? sum / weights : sum;
    }
}

}  // namespace tonvane::scheme1
