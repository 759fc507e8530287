#include <algorithm>
#include <cmath>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {

u32 SubFrameSizeFor(u32 frameSize, u32 sampleRate) {
    int best = 0;
    double bestDistance = 0.0;
    for (int i = 0; i < 16; ++i) {
        const double d =
            std::fabs(0.0026666666666666666 - frameSize / (static_cast<double>(sampleRate) * std::ldexp(1.0, i)));
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return frameSize >> best;
}

SubBands SplitIntoSubBands(u32 m, u32 sampleRate, u32 bandStartHz) {
    // The upper edge is fixed at 11000 Hz. Every band is kept below M / 2, so that a
    // high band start or a low sample rate never reaches past the sub-frame spectrum;
    // a band left empty simply never triggers.
    const std::int64_t limit = m / 2;
    const std::int64_t lo0 = std::min<std::int64_t>(std::int64_t{bandStartHz} * m / sampleRate, limit);
    const std::int64_t top = std::min<std::int64_t>(std::int64_t{m} * 11000 / sampleRate, limit);
    const std::int64_t w = std::max<std::int64_t>(0, (top - lo0) / 5);
    SubBands bands;
    for (std::int64_t k = 0; k < 5; ++k) {
        const std::int64_t hi = std::min(limit, lo0 + w + k * (w + 1));
        const std::int64_t lo = std::min(hi, lo0 + k * (w + 1));
        bands.emplace_back(static_cast<u32>(lo), static_cast<u32>(hi));
    }
    return bands;
}

namespace {

// Onset values of one pass: rows[f * 5 + b] for f = 0 .. rows - 1. The prediction of a
// bin keeps the previous magnitude and advances the phase by its last increment:
// |X1| e^(i (2 phi1 - phi2)) = |X1| u1^2 conj(u2), with u the unit phasors of the two
// previous sub-frames (1 for an empty bin, whose phase counts as 0).
int OnsetRows(Scheme1State& s, const std::vector<double>& raw, const SubBands& bands, u32 offset,
              std::vector<double>& onset) {
    const u32 n = static_cast<u32>(raw.size()), m = s.subFrameSize;
    std::vector<Complex> spectrum(m), unit1(m), unit2(m);
    std::vector<double> mag1(m);
    onset.clear();
    int frames = 0;
    for (u32 start = offset; start + m <= n; start += m, ++frames) {
        for (u32 i = 0; i < m; ++i) spectrum[i] = {raw[start + i] * s.subFrameWindow[i], 0.0};
        ComplexTransform(s, spectrum.data(), m, false);
        if (frames >= 2) {
            for (const auto& [lo, hi] : bands) {
                double error = 0.0, energy = 0.0;
                for (u32 j = lo; j < hi; ++j) {
                    const Complex a = unit1[j], b = unit2[j];
                    // u1^2 conj(u2)
                    const double sr = a.re * a.re - a.im * a.im, si = 2.0 * a.re * a.im;
                    const double pr = sr * b.re + si * b.im, pi = si * b.re - sr * b.im;
                    const double er = spectrum[j].re - mag1[j] * pr;
                    const double ei = spectrum[j].im - mag1[j] * pi;
                    error += er * er + ei * ei;
                    energy += mag1[j] * mag1[j];
                }
                onset.push_back(error / energy);
            }
        }
        // Shift the history: the current sub-frame becomes the previous one.
        for (const auto& [lo, hi] : bands) {
            for (u32 j = lo; j < hi; ++j) {
                const Complex x = spectrum[j];
                const double magnitude = std::sqrt(x.re * x.re + x.im * x.im);
                unit2[j] = unit1[j];
                unit1[j] = magnitude > 0 ? Complex{x.re / magnitude, x.im / magnitude} : Complex{1.0, 0.0};
                mag1[j] = magnitude;
            }
        }
    }
    return std::max(0, frames - 2);
}

bool BandIsTransient(const std::vector<double>& onset, int rows, int band, bool emptyBand, double limit) {
    if (emptyBand) return false;
    std::vector<double> c(rows);
    for (int f = 0; f < rows; ++f) {
        c[f] = onset[f * 5 + band];
        // A column with a value that is not finite (a band that was silent in a
        // sub-frame) never counts as transient and is never sorted.
        if (!std::isfinite(c[f])) return false;
    }
    std::vector<double> sorted = c;
    std::sort(sorted.begin(), sorted.end());
    const double med = (sorted[rows / 2 - 1] + sorted[rows / 2]) * 0.5;
    std::vector<double> d(rows);
    int p = 0;
    for (int f = 0; f < rows; ++f) {
        d[f] = std::fabs(c[f] - med);
        if (d[f] > d[p]) p = f;
    }
    const double peak = d[p];
    double area = 0.0;
    for (int f = 0; f + 1 < rows; ++f) area += (d[f] + d[f + 1]) * 0.5;
    const double decay = area / peak;
    if (!std::isfinite(decay)) return false;
    const double n = std::round(decay);
    const double slope = peak / n;
    if (!std::isfinite(slope)) return false;
    if (decay > rows / 2) return false;
    const int half = static_cast<int>(n);
    std::vector<double> r(rows, 0.0);
    for (int f = std::max(0, p - half + 1); f < p; ++f) r[f] = (f - p + half) * slope;
    r[p] = peak;
    for (int k = 1; k < half && p + k < rows; ++k) r[p + k] = (half - k) * slope;
    return NormalizedCorrelation(r, d) >= limit;
}

}  // namespace

bool IsTransientFrame(Scheme1State& s, const std::vector<double>& rawFrame, const SubBands& subBands,
                      double limit) {
    const u32 m = s.subFrameSize;
    if (m < 4 || subBands.size() != 5) return false;
    std::vector<double> onset;
    for (u32 offset : {0u, m / 2}) {
        const int rows = OnsetRows(s, rawFrame, subBands, offset, onset);
        if (rows < 2) return false;
        for (int b = 0; b < 5; ++b) {
            const bool empty = subBands[b].first >= subBands[b].second;
            if (BandIsTransient(onset, rows, b, empty, limit)) return true;
        }
    }
    return false;
}

}  // namespace tonvane::scheme1
