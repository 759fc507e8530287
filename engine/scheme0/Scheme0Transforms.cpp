/*
 * Computes the signal pieces of scheme 0: a split-array FFT, a DCT-IV and DST-IV built on a
 * half-length FFT, an MCLT analysis and synthesis pair that carries half-frames between calls, a
 * stationarity test, the warped band table, and hearing and masking thresholds. Plans for sizes up
 * to 8192 are built once, at the first cached transform; transforms that fit run in per-thread
 * scratch, and larger ones allocate per call. MaskingThreshold reads HearingThresholdBins, so
 * BuildHearingThresholdBins must have run for the same rate first.
 */
#include "engine/scheme0/Scheme0Transforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tonvane {

// Holds the hearing threshold in dB at the centre of each bin; BuildHearingThresholdBins fills it
// and MaskingThreshold averages it per critical band.
float HearingThresholdBins[kScheme0FrameSize];

namespace {

constexpr double kPi = 3.14159265358979323846;

// Twiddles and bit-reversal order of one transform size. The FFT works internally on
// split real/imaginary arrays so that every butterfly stage is a contiguous loop. Pairs
// of radix-2 decimation-in-frequency stages are fused into radix-4 stages; a single
// radix-2 stage of span 2 ends the transform when log2(n) is odd.
struct FftPlan {
    int n = 0;
    // Per radix-4 stage of span 4q, at offset q - 1 (q = n/4, n/16, ...): W^j, W^2j and
    // W^3j for j < q with W = e^(-2 pi i / (4q)).
    std::vector<float> w1Re, w1Im, w2Re, w2Im, w3Re, w3Im;
    std::vector<std::int32_t> swaps;  // index pairs (i, j), i < j, exchanged by bit reversal
    std::vector<std::int32_t> order;  // order[k]: where output k sits before bit reversal
};

// Pre- and post-twiddles of a DCT-IV/DST-IV of n values.
struct Dct4Plan {
    int n = 0;
    std::vector<float> preRe, preIm;    // sqrt(2/n) * e^(-i pi (4p + 1) / (4n))
    std::vector<float> postRe, postIm;  // e^(-i pi p / n)
};

std::unique_ptr<FftPlan> MakeFftPlan(int n) {
    auto plan = std::make_unique<FftPlan>();
    plan->n = n;
    // n / 2 entries hold every stage: stage q uses offsets q - 1 .. 2q - 2, and these ranges never
    // overlap because each q is four times the next. The max keeps n = 1 from getting an empty
    // table. Example n = 32: q = 8 sits at 7..14 and q = 2 at 1..2.
    const size_t size = static_cast<size_t>(std::max(n / 2, 1));
    for (auto* v : {&plan->w1Re, &plan->w1Im, &plan->w2Re, &plan->w2Im, &plan->w3Re, &plan->w3Im})
        v->assign(size, 0.0f);
    // Only spans that are powers of four get twiddles. An odd log2 ends at q = 2, which
    // FftSplitUnordered uses for its span-8 stage.
    for (int q = n / 4; q >= 1; q /= 4) {
        for (int j = 0; j < q; ++j) {
            const double a = -2.0 * kPi * j / (4.0 * q);
            plan->w1Re[q - 1 + j] = static_cast<float>(std::cos(a));
            plan->w1Im[q - 1 + j] = static_cast<float>(std::sin(a));
            plan->w2Re[q - 1 + j] = static_cast<float>(std::cos(2 * a));
            plan->w2Im[q - 1 + j] = static_cast<float>(std::sin(2 * a));
            plan->w3Re[q - 1 + j] = static_cast<float>(std::cos(3 * a));
            plan->w3Im[q - 1 + j] = static_cast<float>(std::sin(3 * a));
        }
    }
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        plan->order.push_back(r);
        if (i < r) {
            plan->swaps.push_back(i);
            plan->swaps.push_back(r);
        }
    }
    return plan;
}

std::unique_ptr<Dct4Plan> MakeDct4Plan(int n) {
    auto plan = std::make_unique<Dct4Plan>();
    plan->n = n;
    const int h = n / 2;
    // The sqrt(2/n) factor is the scaling under which the DCT-IV is its own inverse, which lets
    // McltSynthesis run the same Dct4 and Dst4 that analysis runs.
    const double scale = std::sqrt(2.0 / n);
    for (int p = 0; p < h; ++p) {
        const double a = -kPi * (4.0 * p + 1.0) / (4.0 * n);
        plan->preRe.push_back(static_cast<float>(scale * std::cos(a)));
        plan->preIm.push_back(static_cast<float>(scale * std::sin(a)));
        const double b = -kPi * p / n;
        plan->postRe.push_back(static_cast<float>(std::cos(b)));
        plan->postIm.push_back(static_cast<float>(std::sin(b)));
    }
    return plan;
}

constexpr int kCachedLog2 = 13;  // sizes up to 8192 are planned once, at first use

int Log2(int n) {
    int b = 0;
    while ((1 << b) < n) ++b;
    return b;
}

struct PlanCache {
    std::unique_ptr<FftPlan> fft[kCachedLog2 + 1];
    std::unique_ptr<Dct4Plan> dct[kCachedLog2 + 1];
    PlanCache() {
        // Builds sizes 1 << b for b = 0..13. DCT plans start at n = 2 because a DCT of n uses the
        // FFT plan of n / 2.
        for (int b = 0; b <= kCachedLog2; ++b) {
            fft[b] = MakeFftPlan(1 << b);
            if (b >= 1) dct[b] = MakeDct4Plan(1 << b);
        }
    }
};

const PlanCache& Plans() {
    static const PlanCache cache;  // thread-safe one-time construction
    return cache;
}

// One radix-4 stage of span 4q over the whole array: with a = x0 + x2, b = x1 + x3,
// c = x0 - x2, d = x1 - x3 the outputs are a + b, (a - b) W^2j, (c - i d) W^j and
// (c + i d) W^3j, in the places two radix-2 stages would leave them.
// The four quarters of one block never overlap; saying so lets the loop vectorise.
void Radix4Block(float* __restrict r0, float* __restrict i0, float* __restrict r1,
                 float* __restrict i1, float* __restrict r2, float* __restrict i2,
                 float* __restrict r3, float* __restrict i3, const float* __restrict w1r,
                 const float* __restrict w1i, const float* __restrict w2r,
                 const float* __restrict w2i, const float* __restrict w3r,
                 const float* __restrict w3i, int q) {
    for (int j = 0; j < q; ++j) {
        const float ar = r0[j] + r2[j], ai = i0[j] + i2[j];
        const float br = r1[j] + r3[j], bi = i1[j] + i3[j];
        const float cr = r0[j] - r2[j], ci = i0[j] - i2[j];
        const float dr = r1[j] - r3[j], di = i1[j] - i3[j];
        r0[j] = ar + br;
        i0[j] = ai + bi;
        const float er = ar - br, ei = ai - bi;
        r1[j] = er * w2r[j] - ei * w2i[j];
        i1[j] = er * w2i[j] + ei * w2r[j];
        const float fr = cr + di, fi = ci - dr;  // c - i d
        r2[j] = fr * w1r[j] - fi * w1i[j];
        i2[j] = fr * w1i[j] + fi * w1r[j];
        const float gr = cr - di, gi = ci + dr;  // c + i d
        r3[j] = gr * w3r[j] - gi * w3i[j];
        i3[j] = gr * w3i[j] + gi * w3r[j];
    }
}

void Radix4Stage(float* re, float* im, int n, int q, const FftPlan& plan) {
    const float* w1r = plan.w1Re.data() + (q - 1);
    const float* w1i = plan.w1Im.data() + (q - 1);
    const float* w2r = plan.w2Re.data() + (q - 1);
    const float* w2i = plan.w2Im.data() + (q - 1);
    const float* w3r = plan.w3Re.data() + (q - 1);
    const float* w3i = plan.w3Im.data() + (q - 1);
    for (int s = 0; s < n; s += 4 * q) {
        float* r0 = re + s;
        float* i0 = im + s;
        Radix4Block(r0, i0, r0 + q, i0 + q, r0 + 2 * q, i0 + 2 * q, r0 + 3 * q, i0 + 3 * q,
                    w1r, w1i, w2r, w2i, w3r, w3i, q);
    }
}

// The last radix-4 stage (span 4) needs no multiplications.
void Radix4Last(float* re, float* im, int n) {
    for (int s = 0; s < n; s += 4) {
        const float ar = re[s] + re[s + 2], ai = im[s] + im[s + 2];
        const float br = re[s + 1] + re[s + 3], bi = im[s + 1] + im[s + 3];
        const float cr = re[s] - re[s + 2], ci = im[s] - im[s + 2];
        const float dr = re[s + 1] - re[s + 3], di = im[s + 1] - im[s + 3];
        re[s] = ar + br;
        im[s] = ai + bi;
        re[s + 1] = ar - br;
        im[s + 1] = ai - bi;
        re[s + 2] = cr + di;
        im[s + 2] = ci - dr;
        re[s + 3] = cr - di;
        im[s + 3] = ci + dr;
    }
}

// In-place decimation in frequency on split arrays; the result is left in bit-reversed
// order (plan.order maps natural to stored positions).
void FftSplitUnordered(float* re, float* im, int n, const FftPlan& plan) {
    int span = n;
    // Example n = 128: spans 128 and 32 take radix-4 stages with q = 32 and q = 8, span 8 takes
    // one with q = 2, and a radix-2 pass finishes, making seven radix-2 levels in all.
    for (; span >= 16; span /= 4) Radix4Stage(re, im, n, span / 4, plan);
    if (span == 8) {
        Radix4Stage(re, im, n, 2, plan);
        span = 2;
    } else if (span == 4) {
        Radix4Last(re, im, n);
        // n = 4 is done by Radix4Last alone. Span 1 skips the radix-2 pass, as n = 1 does.
        span = 1;
    }
    if (span == 2) {
        for (int s = 0; s < n; s += 2) {
            const float xr = re[s] - re[s + 1];
            const float xi = im[s] - im[s + 1];
            re[s] += re[s + 1];
            im[s] += im[s + 1];
            re[s + 1] = xr;
            im[s + 1] = xi;
        }
    }
}

void FftSplit(float* re, float* im, int n, const FftPlan& plan) {
    FftSplitUnordered(re, im, n, plan);
    const std::int32_t* sw = plan.swaps.data();
    const size_t pairs = plan.swaps.size();
    for (size_t k = 0; k < pairs; k += 2) {
        std::swap(re[sw[k]], re[sw[k + 1]]);
        std::swap(im[sw[k]], im[sw[k + 1]]);
    }
}

// 4096 floats per part is the largest FFT that ComplexFft (log2 up to 12) or Trig4 (n / 2 up to
// 4096) runs in scratch. Being thread_local, the scratch is never shared between threads.
constexpr int kScratch = 1 << (kCachedLog2 - 1);
thread_local float tScratchRe[kScratch];
thread_local float tScratchIm[kScratch];

// Shared body of Dct4 and Dst4: pairs x[2p] with x[n-1-2p] as one complex value (the
// sine transform with the parts exchanged), pre-twiddles, transforms the n/2 points,
// post-twiddles and unpairs (the cosine transform conjugating).
void Trig4(float* data, int n, bool sine) {
    if (n < 2) return;
    const int h = n / 2;
    std::unique_ptr<Dct4Plan> ownDct;
    std::unique_ptr<FftPlan> ownFft;
    std::vector<float> ownRe, ownIm;
    const Dct4Plan* dct;
    const FftPlan* fft;
    float* re = tScratchRe;
    float* im = tScratchIm;
    const int b = Log2(n);
    if (b <= kCachedLog2) {
        dct = Plans().dct[b].get();
        // A transform of n runs on the complex FFT of n / 2 points.
        fft = Plans().fft[b - 1].get();
    } else {
        ownDct = MakeDct4Plan(n);
        ownFft = MakeFftPlan(h);
        ownRe.resize(h);
        ownIm.resize(h);
        dct = ownDct.get();
        fft = ownFft.get();
        re = ownRe.data();
        im = ownIm.data();
    }
    const float* pr = dct->preRe.data();
    const float* pi = dct->preIm.data();
    for (int p = 0; p < h; ++p) {
        const float a = sine ? data[n - 1 - 2 * p] : data[2 * p];
        const float c = sine ? data[2 * p] : data[n - 1 - 2 * p];
        re[p] = a * pr[p] - c * pi[p];
        im[p] = a * pi[p] + c * pr[p];
    }
    // The result is left unordered because the loop below reads output k at order[k], which saves
    // FftSplit's swap pass.
    FftSplitUnordered(re, im, h, *fft);
    const float* qr = dct->postRe.data();
    const float* qi = dct->postIm.data();
    const std::int32_t* order = fft->order.data();
    const float sign = sine ? 1.0f : -1.0f;
    for (int k = 0; k < h; ++k) {
        const float vr = re[order[k]], vi = im[order[k]];
        const float xr = vr * qr[k] - vi * qi[k];
        const float xi = vr * qi[k] + vi * qr[k];
        data[2 * k] = xr;
        data[n - 1 - 2 * k] = sign * xi;
    }
}

}  // namespace

void BitReversePermute(float* data, std::int32_t n) {
    // Works on interleaved complex data of n values; n of 1 or 2 is already in bit-reversed order.
    if (n <= 2) return;
    int bits = Log2(n);
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        if (i < r) {
            std::swap(data[2 * i], data[2 * r]);
            std::swap(data[2 * i + 1], data[2 * r + 1]);
        }
    }
}

void ComplexFft(float* data, std::int32_t n) {
    if (n <= 1) return;
    const int b = Log2(n);
    std::unique_ptr<FftPlan> own;
    const FftPlan* plan;
    std::vector<float> ownRe, ownIm;
    float* re = tScratchRe;
    float* im = tScratchIm;
    // Scratch holds 4096 values, so here only sizes up to 2^12 use the cache, although plans reach
    // 2^13.
    if (b <= kCachedLog2 - 1) {
        plan = Plans().fft[b].get();
    } else {
        own = MakeFftPlan(n);
        plan = own.get();
        ownRe.resize(n);
        ownIm.resize(n);
        re = ownRe.data();
        im = ownIm.data();
    }
    for (int i = 0; i < n; ++i) {
        re[i] = data[2 * i];
        im[i] = data[2 * i + 1];
    }
    FftSplit(re, im, n, *plan);
    for (int i = 0; i < n; ++i) {
        data[2 * i] = re[i];
        data[2 * i + 1] = im[i];
    }
}

void Dct4(float* data, std::int32_t n) { Trig4(data, n, false); }
void Dst4(float* data, std::int32_t n) { Trig4(data, n, true); }

// Gives a rising quarter sine with w[j]^2 + w[n-1-j]^2 = 1. Example n = 2: 0.383 and 0.924, whose
// squares are 0.146 + 0.854.
void SineWindow(float* window, std::int32_t n) {
    for (int i = 0; i < n; ++i)
        window[i] = static_cast<float>(std::sin((i + 0.5) * kPi / (2.0 * n)));
}

namespace {

// The folded first half is carried to the next call; this call gets its own second
// half followed by the half carried from the previous call.
void CarryHalves(float* part, float* carried, float* scratch, int n) {
    const int h = n / 2;
    std::memcpy(scratch, part, sizeof(float) * h);
    std::memmove(part, part + h, sizeof(float) * h);
    std::memcpy(part + h, carried, sizeof(float) * h);
    std::memcpy(carried, scratch, sizeof(float) * h);
}

}  // namespace

void McltAnalysis(float* cosPart, float* sinPart, const float* frame, float* history,
                  const float* window, std::int32_t n) {
    const float* x = frame;
    const float* w = window;
    // Each j < n / 2 pairs sample j with sample n - 1 - j, windowed by both w[j] and w[n - 1 - j].
    // The cosine and sine parts combine the same four products with different signs.
    for (int j = 0; j < n / 2; ++j) {
        const float a = x[n - 1 - j] * w[n - 1 - j];
        const float b = x[j] * w[j];
        const float c = x[n - 1 - j] * w[j];
        const float d = x[j] * w[n - 1 - j];
        cosPart[j] = a - b;
        cosPart[n - 1 - j] = c + d;
        sinPart[j] = b + a;
        sinPart[n - 1 - j] = d - c;
    }
    // history holds n + n / 2 floats: the first n / 2 are scratch, then comes the cosine carry,
    // then the sine carry. Whatever it holds at the first call enters that call's output, and
    // later calls must see consecutive frames.
    CarryHalves(cosPart, history + n / 2, history, n);
    CarryHalves(sinPart, history + n, history, n);
    Dct4(cosPart, n);
    Dst4(sinPart, n);
}

void McltSynthesis(float* cosPart, float* sinPart, float* frame, float* history,
                   const float* window, std::int32_t n) {
    // Transforms first and carries after, the reverse of McltAnalysis's order, then unfolds with
    // the same window pairs.
    Dct4(cosPart, n);
    Dst4(sinPart, n);
    CarryHalves(cosPart, history + n / 2, history, n);
    CarryHalves(sinPart, history + n, history, n);
    const float* w = window;
    for (int j = 0; j < n / 2; ++j) {
        const float b = w[n - 1 - j] * 0.5f;
        const float c = w[j] * 0.5f;
        const float cj = cosPart[j], cm = cosPart[n - 1 - j];
        const float sj = sinPart[j], sm = sinPart[n - 1 - j];
        frame[j] = cm * b - cj * c + sj * c + sm * b;
        frame[n - 1 - j] = cm * c + cj * b + sj * b - sm * c;
    }
}

std::int32_t IsStationaryBlock(const float* frame) {
    float high = 0.0f;
    float low = 1e20f;
    for (int blk = 0; blk < 8; ++blk) {
        float sum = 0.0f;
        for (int i = 0; i < 256; ++i) {
            const float v = frame[blk * 256 + i];
            sum += v * v;
        }
        const float e = sum / 256.0f;
        high = std::max(high, e);
        low = std::min(low, e);
    }
    // The 2048 samples are taken as eight blocks of 256. The frame counts as stationary when the
    // loudest block's mean power over the quietest stays under 150, about 21.8 dB. The 1e-8 lets
    // an all-zero frame give 0 and count as stationary. One block at 1.0 with the quietest at
    // 0.005 gives 200, which is not stationary.
    return 150.0f > static_cast<float>(high / (low + 1e-8)) ? 1 : 0;
}

float WarpCurve(float a, float b) {
    const float ab = a * b;
    // Maps 0 to 0 and 1 to 1, bending toward low values for b > 0; with b = 1.9403775, a = 0.5
    // gives about 0.275.
    return static_cast<float>((std::exp(static_cast<double>(ab)) - 1.0) /
                              (std::exp(static_cast<double>(b)) - 1.0));
}

void BuildBandTable(BandTable* table, std::int32_t sampleRate, float scale) {
    const float low = 2000.0f * scale;
    // Bin index is Hz * 4096 / rate, truncated. Example at 48000 Hz and scale 1: 2000 Hz is bin
    // 170 and the top edge, 7200 Hz, is bin 614.
    table->start[0] = static_cast<std::int32_t>(static_cast<double>(low) * 2 / sampleRate * 2048);
    for (int i = 0; i < kScheme0Bands; ++i) {
        // The upper edge of band i lies at (2000 + 5200 * WarpCurve((i + 1) / 120)) * scale Hz, so
        // bands widen toward the top; at scale 1 the first ends near 2014 Hz.
        const float v = WarpCurve(static_cast<float>((i + 1) / 120.0), 1.9403775f);
        const float hz = (v * 5200.0f + 2000.0f) * scale;
        table->end[i] =
            static_cast<std::int32_t>(static_cast<double>(hz) * (2.0 / sampleRate) * 2048);
        table->centre[i] = (table->start[i] + table->end[i]) / 2;
        // Bands tile the range with no gap or overlap, because each starts one bin after the
        // previous one ends.
        if (i < kScheme0Bands - 1) table->start[i + 1] = table->end[i] + 1;
    }
}

std::int32_t ChipsPerSymbol(std::int32_t w) {
    if (w == 0 || w == 4) return 6;
    if (w == 8 || w == 12) return 4;
    return 2;
}

float HearingThreshold(float frequencyHz) {
    const double a = static_cast<double>(frequencyHz / 1000.0f);
    // Frequency is taken in kHz. At 1 kHz this gives 4 + 0.0034 - 6.5 e^(-3.174), about 3.73.
    return static_cast<float>(4.0 * std::pow(a, -0.7) + 0.0034 * std::pow(a, 3.5) -
                              6.5 * std::exp(-0.6 * (a - 3.3) * (a - 3.3)));
}

void BuildHearingThresholdBins(std::int32_t sampleRate) {
    // Bin i is centred at (i + 0.5) * rate / 4096 Hz. The half bin keeps bin 0 off 0 Hz, where the
    // pow(a, -0.7) term would be infinite.
    for (int i = 0; i < kScheme0FrameSize; ++i)
        HearingThresholdBins[i] = HearingThreshold(
            static_cast<float>((i + 0.5) * static_cast<float>(sampleRate) * 0.5 / 2048));
}

void MaskingThreshold(float* threshold, const float* power, std::int32_t count,
                      std::int32_t sampleRate) {
    static constexpr float kCriticalBandEdges[25] = {
        100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000,
        2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 22200};
    int first[25], last[25];
    float level[25], mask[25];
    // count bins cover 0 .. rate / 2, so perHz is bins per Hz. At 48000 Hz with 2048 bins it is
    // 0.0853, and the 2000 Hz edge ends band 12 at bin 170.
    const float perHz = static_cast<float>(count * 2.0 / sampleRate);
    int bands = 0;
    for (int b = 0; b < 25; ++b) {
        first[b] = b == 0 ? 0 : last[b - 1] + 1;
        const int e = static_cast<int>(static_cast<double>(kCriticalBandEdges[b] * perHz) - 0.5);
        last[b] = std::min(e, count - 1);
        float sum = 0.0f;
        for (int i = first[b]; i <= last[b]; ++i) sum += power[i];
        const float mean = sum / static_cast<float>(last[b] - first[b] + 1);
        // Takes the mean power in dB, 10 dB down; the 1e-16 puts silence at -170 dB instead of
        // -inf.
        level[b] = static_cast<float>(10 * std::log10(mean + 1e-16) - 10);
        bands = b + 1;
        // Stops at the first band whose edge passes the last bin; that band is cut at count - 1.
        if (e >= count) break;
    }
    const int L = bands - 1;
    for (int b = 0; b <= L; ++b) mask[b] = level[b];
    float s = -100.0f;
    for (int k = 0; k <= L; ++k) {
        const float c = k < L ? level[k + 1] - 25.0f : -100.0f;
        // s spreads masking upward: it is the level of the band below, or the running s if that is
        // larger, less 10 dB per band. c spreads downward from the band above, 25 dB down.
        // Example: levels 60, 20, 20 give masks 60, 50, 40.
        s = std::max(k == 0 ? level[0] : level[k - 1], s) - 10.0f;
        mask[k] = std::max({mask[k], s, c});
    }
    for (int k = 0; k <= L; ++k) {
        float h = 0.0f;
        // HearingThresholdBins is read at bins below count, so it must have been built for this
        // rate, and count must not exceed its size.
        for (int i = first[k]; i <= last[k]; ++i) h += HearingThresholdBins[i];
        h /= static_cast<float>(last[k] - first[k] + 1);
        // Each band is floored at its mean hearing threshold / 1.2 - 70 dB and at -80 dB, so that
        // quiet passages keep a threshold no lower than these. The linear power then goes to every
        // bin of the band.
        mask[k] = std::max({mask[k], static_cast<float>(h / 1.2 - 70), -80.0f});
        const float linear = static_cast<float>(std::pow(10.0, mask[k] / 10.0));
        for (int i = first[k]; i <= last[k]; ++i) threshold[i] = linear;
    }
}

}  // namespace tonvane
