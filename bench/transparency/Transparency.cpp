#include "bench/transparency/Transparency.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tonvane::bench {

namespace {

using Complex = std::complex<double>;

// In-place forward DFT, n a power of two.
void Fft(std::vector<Complex>* data) {
    std::vector<Complex>& a = *data;
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // The twiddles of the last size asked for; the model asks for one size over and over.
    static thread_local std::vector<Complex> twiddle;
    if (twiddle.size() != n / 2) {
        twiddle.resize(n / 2);
        for (std::size_t k = 0; k < n / 2; ++k) twiddle[k] = std::polar(1.0, -2 * M_PI * static_cast<double>(k) / n);
    }
    const Complex* w = twiddle.data();
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t step = n / len, half = len / 2;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < half; ++k) {
                // Written out: std::complex's product checks for infinities on every call.
                const double wr = w[k * step].real(), wi = w[k * step].imag();
                const double br = a[i + k + half].real(), bi = a[i + k + half].imag();
                const Complex v(br * wr - bi * wi, br * wi + bi * wr);
                const Complex u = a[i + k];
                a[i + k] = u + v;
                a[i + k + half] = u - v;
            }
        }
    }
}

double ToDb(double power) { return 10 * std::log10(std::max(power, 1e-30)); }
double FromDb(double db) { return std::exp(db * (M_LN10 / 10)); }

// Critical band edges in Hz; the last band ends at the model's upper limit.
constexpr double kBandEdges[] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                 1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                 4400, 5300, 6400, 7700, 9500, 12000, 15500, 20000};
constexpr double kTopHz = 20000;
// Layer II at high bit rates lowers the threshold in quiet by 12 dB.
constexpr double kQuietOffsetDb = -12;
// A tonal component stands this far above its neighbours.
constexpr double kTonalMarginDb = 7;
// Of two tonal maskers closer than this (Bark), only the stronger is kept.
constexpr double kTonalMinDistanceBark = 0.5;
constexpr int kHop = MaskingModel::kFftSize / 2;

struct Masker {
    int line;
    double db;
    bool tonal;
};

// The farthest neighbour (in lines) a tonal component must exceed by kTonalMarginDb.
int TonalReach(int k) {
    if (k < 63) return 2;
    if (k < 127) return 3;
    if (k < 255) return 6;
    return 12;
}

// The model's spreading function: the level (dB) a masker of `level` dB at `dz` Bark below
// the line it masks adds to the masker's own level; -inf outside -3 .. 8 Bark.
double Spreading(double dz, double level) {
    if (dz < -3 || dz >= 8) return -INFINITY;
    if (dz < -1) return 17 * (dz + 1) - (0.4 * level + 6);
    if (dz < 0) return (0.4 * level + 6) * dz;
    if (dz < 1) return -17 * dz;
    return -(dz - 1) * (17 - 0.15 * level) - 17;
}

}  // namespace

double MaskingModel::Bark(double hz) {
    return 13 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500) * (hz / 7500));
}

double MaskingModel::ThresholdInQuietDb(double hz) {
    const double f = hz / 1000;
    return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * std::pow(f, 4) +
           kQuietOffsetDb;
}

MaskingModel::MaskingModel(double sampleRate) : rate_(sampleRate) {
    const double lineHz = rate_ / kFftSize;
    top_ = std::min(kLines - 1, static_cast<int>(std::floor(kTopHz / lineHz)));
    window_.resize(kFftSize);
    // The model's Hann window, scaled by sqrt(8/3) so that it keeps the signal's power.
    for (int i = 0; i < kFftSize; ++i)
        window_[i] = std::sqrt(8.0 / 3.0) * 0.5 * (1 - std::cos(2 * M_PI * i / kFftSize));
    bark_.assign(kLines, 0);
    quiet_.assign(kLines, 0);
    for (int k = 1; k < kLines; ++k) {
        bark_[k] = Bark(k * lineHz);
        quiet_[k] = FromDb(ThresholdInQuietDb(k * lineHz));
    }
    for (int k = 1; k <= top_; k += k < 48 ? 1 : k < 96 ? 2 : k < 192 ? 4 : 8) grid_.push_back(k);
    if (grid_.back() != top_) grid_.push_back(top_);
    for (std::size_t b = 0; b + 1 < std::size(kBandEdges); ++b) {
        int first = -1, last = -1;
        for (int k = 1; k <= top_; ++k) {
            const double f = k * lineHz;
            if (f >= kBandEdges[b] && f < kBandEdges[b + 1]) {
                if (first < 0) first = k;
                last = k;
            }
        }
        if (first >= 0) bands_.push_back({first, last, kBandEdges[b], std::min(kBandEdges[b + 1], top_ * lineHz)});
    }
}

void MaskingModel::Spectrum(const float* frame, int stride, std::vector<double>* power) const {
    std::vector<Complex> a(kFftSize);
    for (int i = 0; i < kFftSize; ++i) a[i] = window_[i] * static_cast<double>(frame[static_cast<std::size_t>(i) * stride]);
    Fft(&a);
    // A full-scale sine centred on a line gives |X/N|^2 = (sqrt(8/3) / 4)^2 = 1/6 there;
    // the model puts that at 96 dB.
    const double scale = FromDb(96) * 6.0 / (static_cast<double>(kFftSize) * kFftSize);
    power->resize(kLines);
    for (int k = 0; k < kLines; ++k) (*power)[k] = std::norm(a[k]) * scale;
}

void MaskingModel::Threshold(const std::vector<double>& power, std::vector<double>* threshold) const {
    std::vector<double> db(kLines);
    for (int k = 0; k < kLines; ++k) db[k] = ToDb(power[k]);
    std::vector<bool> taken(kLines, false);
    std::vector<Masker> maskers;

    // Tonal components: local maxima at least 7 dB above their neighbourhood; the masker's
    // level is the power of the peak line and its two neighbours.
    const int tonalTop = std::min(top_ - 1, 500);
    for (int k = 3; k <= tonalTop; ++k) {
        if (!(db[k] > db[k - 1] && db[k] >= db[k + 1])) continue;
        const int reach = TonalReach(k);
        bool tonal = true;
        for (int j = 2; j <= reach && tonal; ++j) {
            if (k - j >= 1 && db[k] - db[k - j] < kTonalMarginDb) tonal = false;
            if (k + j <= top_ && db[k] - db[k + j] < kTonalMarginDb) tonal = false;
        }
        if (!tonal) continue;
        maskers.push_back({k, ToDb(power[k - 1] + power[k] + power[k + 1]), true});
        for (int j = -reach; j <= reach; ++j)
            if (k + j >= 1 && k + j <= top_) taken[k + j] = true;
    }
    // Non-tonal components: what is left in each critical band, at the line nearest the
    // band's geometric mean frequency.
    for (const Band& b : bands_) {
        double sum = 0;
        for (int k = b.first; k <= b.last; ++k)
            if (!taken[k]) sum += power[k];
        if (sum <= 0) continue;
        const int centre = std::clamp(static_cast<int>(std::lround(std::sqrt(static_cast<double>(b.first) * b.last))),
                                      b.first, b.last);
        maskers.push_back({centre, ToDb(sum), false});
    }
    // Decimation: maskers below the threshold in quiet go, and of two tonal maskers within
    // half a Bark the weaker goes.
    maskers.erase(std::remove_if(maskers.begin(), maskers.end(),
                                 [&](const Masker& m) { return FromDb(m.db) < quiet_[m.line]; }),
                  maskers.end());
    std::sort(maskers.begin(), maskers.end(), [](const Masker& a, const Masker& b) { return a.line < b.line; });
    for (bool removed = true; removed;) {
        removed = false;
        int previous = -1;
        for (std::size_t i = 0; i < maskers.size(); ++i) {
            if (!maskers[i].tonal) continue;
            if (previous >= 0 && bark_[maskers[i].line] - bark_[maskers[previous].line] < kTonalMinDistanceBark) {
                const std::size_t weaker = maskers[i].db < maskers[previous].db ? i : static_cast<std::size_t>(previous);
                maskers.erase(maskers.begin() + static_cast<std::ptrdiff_t>(weaker));
                removed = true;
                break;
            }
            previous = static_cast<int>(i);
        }
    }

    // The global threshold: the threshold in quiet plus every masker's individual threshold,
    // evaluated as the model does on a grid of lines that thins out upwards (every line up to
    // line 48, every second up to 96, every fourth up to 192, every eighth above), and
    // interpolated in dB between the grid's lines.
    std::vector<double> grid(grid_.size());
    for (std::size_t g = 0; g < grid_.size(); ++g) grid[g] = quiet_[grid_[g]];
    for (const Masker& m : maskers) {
        const double zj = bark_[m.line];
        const double offset = m.tonal ? -1.525 - 0.275 * zj - 4.5 : -1.525 - 0.175 * zj - 0.5;
        for (std::size_t g = 0; g < grid_.size(); ++g) {
            const double dz = bark_[grid_[g]] - zj;
            if (dz < -3) continue;
            if (dz >= 8) break;
            grid[g] += FromDb(m.db + offset + Spreading(dz, m.db));
        }
    }
    threshold->assign(kLines, 0);
    for (std::size_t g = 0; g + 1 < grid_.size(); ++g) {
        const int a = grid_[g], b = grid_[g + 1];
        const double da = ToDb(grid[g]), db = ToDb(grid[g + 1]);
        for (int k = a; k < b; ++k) (*threshold)[k] = FromDb(da + (db - da) * (k - a) / (b - a));
    }
    (*threshold)[grid_.back()] = grid.back();
}

void Transparency::Add(const Transparency& o) {
    signalEnergy += o.signalEnergy;
    markEnergy += o.markEnergy;
    segSnrSum += o.segSnrSum;
    segments += o.segments;
    nmrSum += o.nmrSum;
    frameBands += o.frameBands;
    bandsAbove += o.bandsAbove;
    frames += o.frames;
    framesAbove += o.framesAbove;
    const std::size_t n = std::max(bandNmrSum.size(), o.bandNmrSum.size());
    bandNmrSum.resize(n, 0);
    bandFrames.resize(n, 0);
    bandAbove.resize(n, 0);
    for (std::size_t b = 0; b < o.bandNmrSum.size(); ++b) {
        bandNmrSum[b] += o.bandNmrSum[b];
        bandFrames[b] += o.bandFrames[b];
        bandAbove[b] += o.bandAbove[b];
    }
}

double Transparency::SnrDb() const {
    if (markEnergy <= 0) return INFINITY;
    return 10 * std::log10(signalEnergy / markEnergy);
}

double Transparency::SegmentalSnrDb() const {
    return segments == 0 ? NAN : segSnrSum / static_cast<double>(segments);
}

double Transparency::NmrDb() const {
    if (frameBands == 0) return NAN;
    return 10 * std::log10(std::max(nmrSum / static_cast<double>(frameBands), 1e-30));
}

double Transparency::ShareAbove() const {
    return frameBands == 0 ? NAN : static_cast<double>(bandsAbove) / static_cast<double>(frameBands);
}

double Transparency::ShareFramesAbove() const {
    return frames == 0 ? NAN : static_cast<double>(framesAbove) / static_cast<double>(frames);
}

int FindLag(const std::vector<float>& original, const std::vector<float>& marked, int channels, int maxLag) {
    const std::size_t frames = std::min(original.size(), marked.size()) / static_cast<std::size_t>(channels);
    std::size_t length = 1;
    while (length * 2 <= frames && length < (1u << 16)) length *= 2;
    if (length <= static_cast<std::size_t>(2 * maxLag)) return 0;
    const std::size_t start = (frames - length) / 2;
    std::size_t n = 1;
    while (n < 2 * length) n *= 2;
    std::vector<Complex> a(n), b(n);
    for (std::size_t i = 0; i < length; ++i) {
        a[i] = original[(start + i) * channels];
        b[i] = marked[(start + i) * channels];
    }
    Fft(&a);
    Fft(&b);
    // r(l) = sum of original(t) marked(t + l): the inverse transform of conj(A) B, taken as
    // the conjugate of the forward transform of its conjugate.
    for (std::size_t i = 0; i < n; ++i) a[i] = std::conj(std::conj(a[i]) * b[i]);
    Fft(&a);
    // Nearest lags first, so that a tie keeps the smaller shift.
    int best = 0;
    double bestValue = -INFINITY;
    for (int d = 0; d <= maxLag; ++d) {
        for (const int l : {-d, d}) {
            const double r = a[static_cast<std::size_t>((static_cast<long>(n) + l) % static_cast<long>(n))].real();
            if (r > bestValue) {
                bestValue = r;
                best = l;
            }
        }
    }
    return bestValue > 0 ? best : 0;
}

Transparency Measure(const std::vector<float>& original, const std::vector<float>& marked, int channels,
                     double sampleRate, int lag) {
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t originalFrames = original.size() / ch, markedFrames = marked.size() / ch;
    // original frame t is compared with marked frame t + lag.
    const std::size_t from = lag < 0 ? static_cast<std::size_t>(-lag) : 0;
    std::size_t frames = 0;
    if (originalFrames > from) {
        const long avail = static_cast<long>(markedFrames) - lag;
        frames = avail <= static_cast<long>(from) ? 0 : std::min(originalFrames, static_cast<std::size_t>(avail)) - from;
    }
    std::vector<float> music(frames * ch), mark(frames * ch);
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t c = 0; c < ch; ++c) {
            const float x = original[(from + t) * ch + c];
            const float y = marked[static_cast<std::size_t>(static_cast<long>(from + t) + lag) * ch + c];
            music[t * ch + c] = x;
            mark[t * ch + c] = y - x;
        }
    }

    Transparency r;
    for (std::size_t i = 0; i < music.size(); ++i) {
        r.signalEnergy += static_cast<double>(music[i]) * music[i];
        r.markEnergy += static_cast<double>(mark[i]) * mark[i];
    }
    const auto segment = static_cast<std::size_t>(std::lround(kSegmentSeconds * sampleRate));
    for (std::size_t s = 0; segment > 0 && s + segment <= frames; s += segment) {
        double e0 = 0, e1 = 0;
        for (std::size_t i = s * ch; i < (s + segment) * ch; ++i) {
            e0 += static_cast<double>(music[i]) * music[i];
            e1 += static_cast<double>(mark[i]) * mark[i];
        }
        if (e0 == 0 && e1 == 0) continue;
        const double db = e1 == 0 ? kSegmentCeilingDb : e0 == 0 ? kSegmentFloorDb : 10 * std::log10(e0 / e1);
        r.segSnrSum += std::clamp(db, kSegmentFloorDb, kSegmentCeilingDb);
        ++r.segments;
    }

    const MaskingModel model(sampleRate);
    const auto& bands = model.Bands();
    r.bandNmrSum.assign(bands.size(), 0);
    r.bandFrames.assign(bands.size(), 0);
    r.bandAbove.assign(bands.size(), 0);
    std::vector<double> pm, pd, mask;
    for (std::size_t s = 0; s + MaskingModel::kFftSize <= frames; s += kHop) {
        for (std::size_t c = 0; c < ch; ++c) {
            model.Spectrum(music.data() + s * ch + c, channels, &pm);
            model.Spectrum(mark.data() + s * ch + c, channels, &pd);
            model.Threshold(pm, &mask);
            bool above = false;
            for (std::size_t b = 0; b < bands.size(); ++b) {
                double noise = 0, masked = 0;
                for (int k = bands[b].first; k <= bands[b].last; ++k) {
                    noise += pd[k];
                    masked += mask[k];
                }
                const double ratio = noise / masked;
                r.nmrSum += ratio;
                r.bandNmrSum[b] += ratio;
                ++r.bandFrames[b];
                ++r.frameBands;
                if (ratio > 1) {
                    ++r.bandsAbove;
                    ++r.bandAbove[b];
                    above = true;
                }
            }
            ++r.frames;
            if (above) ++r.framesAbove;
        }
    }
    return r;
}

}  // namespace tonvane::bench
