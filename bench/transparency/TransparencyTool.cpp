// transparency: how audible a watermark is in the files it marked.
//
//   transparency ORIGINAL1.wav MARKED1.wav [ORIGINAL2.wav MARKED2.wav ...] [--bands]
//
// The mark is the marked file minus its original. The marked file is read at the
// original's rate (converted as the WAV module converts, when the rates differ); both
// must have the same channels. The encoders keep the samples in step; the lag at which the
// two match best is searched all the same (within ±4096 frames) and applied.
// Printed, one line per pair, then the pairs pooled:
//   pair original=A marked=B rate=R channels=C seconds=S lag=L snr_db=X segsnr_db=X
//        nmr_db=X above_pct=X frames_above_pct=X
//   pooled pairs=N seconds=S snr_db=X segsnr_db=X nmr_db=X above_pct=X frames_above_pct=X
// snr_db: original over mark energy, all channels; segsnr_db: the mean over 20 ms
// segments, each clamped to [-10, 35] dB; nmr_db: the mark's noise-to-mask ratio under
// MPEG-1 psychoacoustic model 1 (Layer II form, 1024-point frames, hop 512, each channel
// against its own original), 10 log10 of the mean ratio over frames and critical bands up
// to 20 kHz; above_pct: the share of those frame-bands where the mark exceeds the mask;
// frames_above_pct: the share of frames with at least one such band. With --bands, one
// line per critical band of the pooled figures follows:
//   band lo_hz=A hi_hz=B nmr_db=X above_pct=X
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/WidePath.h"
#include "bench/transparency/Transparency.h"
#include "service/wav/WavFile.h"

using namespace tonvane;
using namespace tonvane::bench;

namespace {

constexpr int kMaxLag = 4096;

std::vector<float> ReadAll(const char* path, std::uint32_t rate, int* channels, std::uint32_t* fileRate) {
    WavFile* f = OpenWavFile(Wide(path), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "transparency: cannot read \"%s\" as a WAV file\n", path);
        std::exit(2);
    }
    *channels = f->channels;
    *fileRate = f->sampleRate;
    if (rate == 0) rate = f->sampleRate;
    std::vector<float> all, block(kWavMaxReadSamples * 4);
    const std::size_t want = kWavMaxReadSamples / f->channels * f->channels;
    for (;;) {
        const std::size_t got = ReadWavSamples(block.data(), want, f, rate, block.size());
        if (got == 0) break;
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    CloseWavFile(f);
    return all;
}

void PrintFigures(const Transparency& t) {
    std::printf(" snr_db=%.2f segsnr_db=%.2f nmr_db=%.2f above_pct=%.2f frames_above_pct=%.2f\n", t.SnrDb(),
                t.SegmentalSnrDb(), t.NmrDb(), 100 * t.ShareAbove(), 100 * t.ShareFramesAbove());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> files;
    bool bands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bands") {
            bands = true;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "transparency: unknown option %s\n", argv[i]);
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty() || files.size() % 2 != 0) {
        std::fputs("usage: transparency ORIGINAL.wav MARKED.wav [ORIGINAL.wav MARKED.wav ...] [--bands]\n", stderr);
        return 2;
    }
    Transparency pooled;
    double seconds = 0;
    std::vector<MaskingModel::Band> widest;
    for (std::size_t p = 0; p < files.size(); p += 2) {
        int channels = 0, markedChannels = 0;
        std::uint32_t rate = 0, markedRate = 0;
        const std::vector<float> original = ReadAll(files[p], 0, &channels, &rate);
        const std::vector<float> marked = ReadAll(files[p + 1], rate, &markedChannels, &markedRate);
        if (channels != markedChannels) {
            std::fprintf(stderr, "transparency: \"%s\" and \"%s\" differ in channels\n", files[p], files[p + 1]);
            return 2;
        }
        const int lag = FindLag(original, marked, channels, kMaxLag);
        const Transparency t = Measure(original, marked, channels, rate, lag);
        const double s = static_cast<double>(original.size()) / channels / rate;
        seconds += s;
        pooled.Add(t);
        const MaskingModel model(rate);
        if (model.Bands().size() > widest.size()) widest = model.Bands();
        std::printf("pair original=%s marked=%s rate=%u channels=%d seconds=%.2f lag=%d", files[p], files[p + 1], rate,
                    channels, s, lag);
        PrintFigures(t);
    }
    std::printf("pooled pairs=%zu seconds=%.2f", files.size() / 2, seconds);
    PrintFigures(pooled);
    if (bands) {
        for (std::size_t b = 0; b < widest.size() && b < pooled.bandFrames.size(); ++b) {
            const double n = static_cast<double>(pooled.bandFrames[b]);
            std::printf("band lo_hz=%.0f hi_hz=%.0f nmr_db=%.2f above_pct=%.2f\n", widest[b].loHz, widest[b].hiHz,
                        10 * std::log10(std::max(pooled.bandNmrSum[b] / n, 1e-30)), 100 * pooled.bandAbove[b] / n);
        }
    }
    return 0;
}
