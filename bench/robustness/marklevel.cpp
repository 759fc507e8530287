// marklevel: how loud a watermark is against the music it is in.
//
//   marklevel LO_HZ HI_HZ ORIGINAL1.wav MARKED1.wav [ORIGINAL2.wav MARKED2.wav ...]
//
// The mark is the marked file minus its original, sample by sample (both at the same
// rate and length, as an encoder writes them). Printed, pooled over every pair:
//   snr_db=S min_db=A max_db=B        music energy over mark energy, all channels; and
//                                      the lowest and highest of the per-file figures
//   band fc=F median_db=M worst10_db=W frames=N
//                                      one line per third-octave band whose centre lies
//                                      in LO..HI: the mark's level against the music in
//                                      that band, over 2048-sample Hann frames (hop 1024)
//                                      of channel 0, median and 90th percentile (the
//                                      worst tenth of frames); frames where the music is
//                                      digital silence in the band are left out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/WidePath.h"
#include "engine/scheme0/Scheme0Transforms.h"
#include "service/wav/WavFile.h"

using namespace tonvane;

namespace {

constexpr int kFrame = 2048;
constexpr int kHop = 1024;

std::vector<float> ReadAll(const char* path, int* channels, std::uint32_t* rate) {
    WavFile* f = OpenWavFile(bench::Wide(path), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "marklevel: cannot read \"%s\" as a WAV file\n", path);
        std::exit(2);
    }
    *channels = f->channels;
    *rate = f->sampleRate;
    std::vector<float> all, block(kWavMaxReadSamples * 4);
    const size_t want = kWavMaxReadSamples / f->channels * f->channels;
    for (;;) {
        const size_t got = ReadWavSamples(block.data(), want, f, f->sampleRate, block.size());
        if (got == 0) break;
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    CloseWavFile(f);
    return all;
}

// Power spectrum of channel 0 of one frame.
void Power(const float* x, int channels, const std::vector<double>& window, std::vector<double>* out) {
    std::vector<float> a(2 * kFrame);  // interleaved (real, imaginary)
    for (int i = 0; i < kFrame; ++i)
        a[2 * i] = static_cast<float>(x[static_cast<size_t>(i) * channels] * window[i]);
    ComplexFft(a.data(), kFrame);
    out->resize(kFrame / 2);
    for (int k = 0; k < kFrame / 2; ++k) {
        const double re = a[2 * k], im = a[2 * k + 1];
        (*out)[k] = re * re + im * im;
    }
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    const size_t at = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 3) % 2 != 0) {
        std::fputs("usage: marklevel LO_HZ HI_HZ ORIGINAL.wav MARKED.wav [ORIGINAL.wav MARKED.wav ...]\n", stderr);
        return 2;
    }
    const double lo = std::atof(argv[1]), hi = std::atof(argv[2]);
    std::vector<double> centres;
    for (int k = -20; k <= 13; ++k) {
        const double fc = 1000 * std::pow(2.0, k / 3.0);
        if (fc >= lo && fc <= hi) centres.push_back(fc);
    }
    std::vector<std::vector<double>> levels(centres.size());
    std::vector<double> window(kFrame);
    for (int i = 0; i < kFrame; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / kFrame);

    double musicTotal = 0, markTotal = 0, minDb = INFINITY, maxDb = -INFINITY;
    for (int a = 3; a + 1 < argc; a += 2) {
        int channels = 0, markedChannels = 0;
        std::uint32_t rate = 0, markedRate = 0;
        const std::vector<float> music = ReadAll(argv[a], &channels, &rate);
        const std::vector<float> marked = ReadAll(argv[a + 1], &markedChannels, &markedRate);
        if (channels != markedChannels || rate != markedRate) {
            std::fprintf(stderr, "marklevel: \"%s\" and \"%s\" differ in rate or channels\n", argv[a], argv[a + 1]);
            return 2;
        }
        const size_t n = std::min(music.size(), marked.size()) / channels * channels;
        std::vector<float> mark(n);
        double e0 = 0, e1 = 0;
        for (size_t i = 0; i < n; ++i) {
            mark[i] = marked[i] - music[i];
            e0 += static_cast<double>(music[i]) * music[i];
            e1 += static_cast<double>(mark[i]) * mark[i];
        }
        musicTotal += e0;
        markTotal += e1;
        const double db = 10 * std::log10(e0 / e1);
        minDb = std::min(minDb, db);
        maxDb = std::max(maxDb, db);

        const double binHz = static_cast<double>(rate) / kFrame;
        std::vector<double> pm, pd;
        const size_t frames = n / channels;
        for (size_t start = 0; start + kFrame <= frames; start += kHop) {
            Power(music.data() + start * channels, channels, window, &pm);
            Power(mark.data() + start * channels, channels, window, &pd);
            for (size_t b = 0; b < centres.size(); ++b) {
                const int k0 = std::max(1, static_cast<int>(std::ceil(centres[b] * std::pow(2.0, -1 / 6.0) / binHz)));
                const int k1 = std::min(kFrame / 2 - 1, static_cast<int>(std::floor(centres[b] * std::pow(2.0, 1 / 6.0) / binHz)));
                double em = 0, ed = 0;
                for (int k = k0; k <= k1; ++k) {
                    em += pm[k];
                    ed += pd[k];
                }
                if (k1 < k0 || em < 1e-12) continue;  // band above the file's Nyquist, or silence
                levels[b].push_back(10 * std::log10((ed + 1e-30) / em));
            }
        }
    }
    std::printf("snr_db=%.2f min_db=%.2f max_db=%.2f\n", 10 * std::log10(musicTotal / markTotal), minDb, maxDb);
    for (size_t b = 0; b < centres.size(); ++b)
        std::printf("band fc=%.0f median_db=%.2f worst10_db=%.2f frames=%zu\n", centres[b],
                    Quantile(levels[b], 0.5), Quantile(levels[b], 0.9), levels[b].size());
    return 0;
}
