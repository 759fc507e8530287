#include <cmath>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {
namespace {
u32 gRandomState = 0;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void SeedRandom(u32 seed) { gRandomState = seed; }

u32 NextRandom(u32 n) {
    gRandomState = gRandomState * 214013u + 2531011u;
    return ((gRandomState >> 16) & 0x7FFFu) % n;
}

const std::array<u32, 4>& CrcPolynomials() {
    static const std::array<u32, 4> polynomials = {1u, 3u, 3u, 0x31u};
    return polynomials;
}

u32 CrcRemainder(u32 value, u32 width) {
    // Only widths 2 to 9 have a polynomial (odd widths take the one of the even width
    // below); every other width leaves the word unchecked.
    if (width < 2 || width > 9) return 0;
    const u32 poly = CrcPolynomials()[width / 2 - 1];
    const u32 mask = (1u << width) - 1u;
    const u32 top = 1u << (width - 1);
    u32 crc = 0;
    for (int c = static_cast<int>(32 / width) - 1; c >= 0; --c) {
        crc ^= (value >> (static_cast<u32>(c) * width)) & mask;
        for (u32 i = 0; i < width; ++i) crc = ((crc << 1) ^ ((crc & top) ? poly : 0u)) & mask;
    }
    return crc;
}

u32 IntegerLog2(u32 count) {
    u32 bits = 0;
    while (count > 1) {
        count >>= 1;
        ++bits;
    }
    return bits;
}

void BitReverseIndices(u32* table, u32 count, u32 bits) {
    for (u32 i = 0; i < count; ++i) {
        u32 r = 0;
        for (u32 j = 0; j < bits; ++j) r |= ((i >> j) & 1u) << (bits - 1 - j);
        table[i] = r;
    }
}

void InitScheme1Transform(Scheme1State& s) {
    const u32 n = s.frameSize, h = s.halfFrame, m = s.subFrameSize;
    s.cosTable.resize(n);
    s.sinTable.resize(n);
    for (u32 k = 0; k < n; ++k) {
        const double a = k * kPi / n;
        s.cosTable[k] = std::cos(a);
        s.sinTable[k] = std::sin(a);
    }
    s.frameWindow.resize(n);
    for (u32 i = 0; i < n; ++i) s.frameWindow[i] = std::sin((i + 0.5) * kPi / n);
    s.subFrameWindow.resize(m);
    for (u32 i = 0; i < m; ++i) s.subFrameWindow[i] = std::sin((i + 0.5) * kPi / m);
    s.forwardRoots.clear();
    s.inverseRoots.clear();
    for (u32 b = 2; b != 0 && b <= n; b <<= 1) {
        const double a = 2.0 * kPi / b;
        s.forwardRoots.push_back({std::cos(a), -std::sin(a)});
        s.inverseRoots.push_back({std::cos(a), std::sin(a)});
    }
    s.bitReverseSubFrame.assign(m, 0);
    s.bitReverseHalfFrame.assign(h, 0);
    s.bitReverseFrame.assign(n, 0);
    BitReverseIndices(s.bitReverseSubFrame.data(), m, IntegerLog2(m));
    BitReverseIndices(s.bitReverseHalfFrame.data(), h, IntegerLog2(h));
    BitReverseIndices(s.bitReverseFrame.data(), n, IntegerLog2(n));
    s.twiddleScratch.assign(n, Complex{});
    // Per-stage twiddles, stage after stage: root^0 .. root^(b/2 - 1) for b = 2, 4, ...
    for (int direction = 0; direction < 2; ++direction) {
        const std::vector<Complex>& roots = direction == 0 ? s.forwardRoots : s.inverseRoots;
        std::vector<Complex>& table = direction == 0 ? s.forwardTwiddles : s.inverseTwiddles;
        table.clear();
        u32 stage = 0;
        for (u32 b = 2; b != 0 && b <= n; b <<= 1, ++stage) {
            Complex* tw = s.twiddleScratch.data();
            const Complex root = roots[stage];
            tw[0] = {1.0, 0.0};
            for (u32 k = 1; k < b / 2; ++k) {
                const Complex p = tw[k - 1];
                tw[k] = {p.re * root.re - p.im * root.im, p.re * root.im + p.im * root.re};
            }
            table.insert(table.end(), tw, tw + b / 2);
        }
    }
    s.workSpectrum.assign(n, Complex{});
}

void ComplexTransform(Scheme1State& s, Complex* data, u32 n, bool inverse) {
    const std::vector<u32>& table = n == s.bitReverseFrame.size()       ? s.bitReverseFrame
                                    : n == s.bitReverseHalfFrame.size() ? s.bitReverseHalfFrame
                                                                        : s.bitReverseSubFrame;
    for (u32 i = 0; i < n; ++i) {
        const u32 j = table[i];
        if (i < j) std::swap(data[i], data[j]);
    }
    // Stage s uses the powers root^0 .. root^(b/2 - 1) of its root, accumulated step by
    // step; they are the same for every transform of a run and are taken from the
    // table built once by InitScheme1Transform.
    const Complex* twiddles = inverse ? s.inverseTwiddles.data() : s.forwardTwiddles.data();
    // The first stage multiplies by 1 only.
    for (u32 i = 0; i + 1 < n; i += 2) {
        const Complex a = data[i], b = data[i + 1];
        data[i] = {a.re + b.re, a.im + b.im};
        data[i + 1] = {a.re - b.re, a.im - b.im};
    }
    const Complex* tw = twiddles + 1;
    for (u32 b = 4; b <= n; b <<= 1) {
        const u32 half = b / 2;
        for (u32 start = 0; start < n; start += b) {
            Complex* __restrict lo = data + start;
            Complex* __restrict hi = lo + half;
            for (u32 j = 0; j < half; ++j) {
                const double tr = tw[j].re * hi[j].re - tw[j].im * hi[j].im;
                const double ti = tw[j].re * hi[j].im + tw[j].im * hi[j].re;
                hi[j].re = lo[j].re - tr;
                hi[j].im = lo[j].im - ti;
                lo[j].re += tr;
                lo[j].im += ti;
            }
        }
        tw += half;
    }
    if (inverse) {
        for (u32 i = 0; i < n; ++i) {
            data[i].re /= n;
            data[i].im /= n;
        }
    }
}

void RealTransform(Scheme1State& s, const double* values, Complex* spectrum) {
    // The N real values are packed as N/2 complex values (even samples real, odd ones
    // imaginary), transformed with the half-length FFT and then separated:
    // X[k] = E[k] + e^(-2 pi i k / N) O[k], with E and O the spectra of the even and odd
    // samples. cosTable[2k] and sinTable[2k] hold the needed cos and sin of 2 pi k / N.
    const u32 h = s.halfFrame;
    Complex* z = spectrum;
    for (u32 m = 0; m < h; ++m) z[m] = {values[2 * m], values[2 * m + 1]};
    ComplexTransform(s, z, h, false);
    const Complex z0 = z[0];
    for (u32 k = 1; k <= h / 2; ++k) {
        const Complex a = z[k], b = z[h - k];
        // Even and odd parts of bin k (and, mirrored, of bin h - k).
        const double er = (a.re + b.re) * 0.5, ei = (a.im - b.im) * 0.5;
        const double orr = (a.im + b.im) * 0.5, oi = (b.re - a.re) * 0.5;
        const double c = s.cosTable[2 * k], sn = s.sinTable[2 * k];
        // Twiddle e^(-i theta) = (c, -sn).
        const double tr = orr * c + oi * sn, ti = oi * c - orr * sn;
        z[k] = {er + tr, ei + ti};
        if (k != h - k) {
            // Bin h - k: even part conj(E[k]), odd part conj(O[k]), twiddle -(c, sn).
            const double c2 = -c, s2 = sn;
            const double tr2 = orr * c2 + (-oi) * s2, ti2 = (-oi) * c2 - orr * s2;
            z[h - k] = {er + tr2, -ei + ti2};
        }
    }
    z[0] = {z0.re + z0.im, 0.0};
    spectrum[h] = {z0.re - z0.im, 0.0};
}

void ForwardCosineTransform(Scheme1State& s, std::vector<double>& values) {
    const u32 n = static_cast<u32>(values.size());
    Complex* w = s.workSpectrum.data();
    for (u32 i = 0; i < n / 2; ++i) {
        w[i] = {values[2 * i], 0.0};
        w[n - 1 - i] = {values[2 * i + 1], 0.0};
    }
    if (n % 2) w[n / 2] = {values[n - 1], 0.0};
    ComplexTransform(s, w, n, false);
    for (u32 k = 0; k < n; ++k) values[k] = w[k].re * s.cosTable[k] + w[k].im * s.sinTable[k];
}

void InverseCosineTransform(Scheme1State& s, std::vector<double>& values) {
    const u32 n = static_cast<u32>(values.size());
    Complex* w = s.workSpectrum.data();
    values[0] *= 0.5;
    for (u32 k = 0; k < n; ++k) w[k] = {values[k] * s.cosTable[k], -s.sinTable[k] * values[k]};
    ComplexTransform(s, w, n, false);
    for (u32 i = 0; i < n / 2; ++i) {
        values[2 * i] = w[i].re;
        values[2 * i + 1] = w[n - 1 - i].re;
    }
    if (n % 2) values[n - 1] = w[n / 2].re;
    const double scale = n * 0.5;
    for (u32 k = 0; k < n; ++k) values[k] /= scale;
}

namespace {
template <typename T>
double Correlate(const double* a, const T* b, std::size_t n) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double y = static_cast<double>(b[i]);
        ab += a[i] * y;
        aa += a[i] * a[i];
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}
}  // namespace

double NormalizedCorrelation(const double* a, const int* b, std::size_t n) { return Correlate(a, b, n); }
double NormalizedCorrelation(const double* a, const double* b, std::size_t n) {
    return Correlate(a, b, n);
}
double NormalizedCorrelation(const std::vector<double>& a, const std::vector<int>& b) {
    return Correlate(a.data(), b.data(), a.size());
}
double NormalizedCorrelation(const std::vector<double>& a, const std::vector<double>& b) {
    return Correlate(a.data(), b.data(), a.size());
}

u32 SignsToBits(const std::vector<double>& values, u32 count) {
    if (count == 0) count = static_cast<u32>(values.size());
    if (count > 32) count = 32;
    u32 bits = 0;
    for (u32 i = 0; i < count; ++i)
        if (values[i] > 0) bits |= 1u << (count - 1 - i);
    return bits;
}

}  // namespace tonvane::scheme1
