// s0audible: how much of TVT1's marked band its detector can read in a file.
//
//   s0audible FILE.wav [--window S]
//
// The TVT1 (scheme 0) detector reads the mark only in bins that it counts as audible: a
// bin of a frame's lapped spectrum whose power lies above the masking threshold less 4 dB.
// In tonal passages most of the band between the partials falls below that threshold, so
// few bins carry the mark there. This tool runs the detector's frame analysis (2048-sample
// frames of every channel, the same level scaling and masking threshold) and prints the
// share of bins between 2000 and 7200 Hz that are audible, averaged over the channels:
//   window start_s=T share=X frames=N   the mean share over each S seconds (default 4.5,
//                                      one TVT1 message at payload 8)
//   total share=X frames=N              over the whole file
// Give it the file at the working rate (48 kHz), as the detector reads it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/WidePath.h"
#include "engine/scheme0/Scheme0Transforms.h"
#include "service/wav/WavFile.h"

using namespace tonvane;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: s0audible FILE.wav [--window S]\n", stderr);
        return 2;
    }
    double windowSeconds = 4.5;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window" && i + 1 < argc && std::atof(argv[i + 1]) > 0) {
            windowSeconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "s0audible: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    WavFile* f = OpenWavFile(bench::Wide(argv[1]), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "s0audible: cannot read \"%s\" as a WAV file\n", argv[1]);
        return 2;
    }
    const int channels = f->channels;
    const int rate = static_cast<int>(f->sampleRate);
    constexpr int N = kScheme0FrameSize;
    std::vector<float> window(N), cosPart(N), sinPart(N), frame(N), power(N), threshold(N);
    std::vector<float> block(static_cast<std::size_t>(channels) * N);
    std::vector<std::vector<float>> history(channels, std::vector<float>(3 * N / 2, 0.0f));
    SineWindow(window.data(), N);
    BuildHearingThresholdBins(rate);
    // Bin i of the lapped transform is centred at (i + 0.5) * rate / (2N).
    const int lo = static_cast<int>(2000.0 * 2 * N / rate), hi = static_cast<int>(7200.0 * 2 * N / rate);
    const auto framesPerWindow = static_cast<long>(windowSeconds * rate / N + 0.5);

    double windowSum = 0, totalSum = 0;
    long windowFrames = 0, frames = 0, windowStart = 0;
    for (;;) {
        std::size_t got = 0;
        while (got < block.size()) {
            const std::size_t want = std::min(block.size() - got, kWavMaxReadSamples / channels * channels);
            const std::size_t r = ReadWavSamples(block.data() + got, want, f, f->sampleRate, block.size() - got);
            if (r == 0) break;
            got += r;
        }
        if (got < block.size()) break;  // the detector's last, partly silent frame is left out
        double share = 0;
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < N; ++i) frame[i] = block[static_cast<std::size_t>(i) * channels + c];
            McltAnalysis(cosPart.data(), sinPart.data(), frame.data(), history[c].data(), window.data(), N);
            float sum = 0;
            for (int i = 0; i < N; ++i) {
                power[i] = cosPart[i] * cosPart[i] + sinPart[i] * sinPart[i];
                sum += power[i];
            }
            // The detector's level scaling of quiet frames and its audibility test.
            const float m = sum / 2048;
            if (m < 0.1f) {
                const float g = m > 0.005f ? 0.7368421f * m + 0.02631579f : 6 * m;
                for (int i = 0; i < N; ++i) power[i] *= g / m;
            }
            MaskingThreshold(threshold.data(), power.data(), N, rate);
            int audible = 0;
            for (int i = lo; i <= hi; ++i) audible += threshold[i] * 0.39810717f < power[i] && 1e-8f < power[i];
            share += static_cast<double>(audible) / (hi - lo + 1);
        }
        share /= channels;
        windowSum += share;
        totalSum += share;
        ++windowFrames;
        if (++frames - windowStart == framesPerWindow) {
            std::printf("window start_s=%.3f share=%.4f frames=%ld\n", static_cast<double>(windowStart) * N / rate,
                        windowSum / windowFrames, windowFrames);
            windowStart = frames;
            windowSum = 0;
            windowFrames = 0;
        }
    }
    CloseWavFile(f);
    if (frames == 0) {
        std::fputs("s0audible: the file is shorter than one frame\n", stderr);
        return 2;
    }
    std::printf("total share=%.4f frames=%ld\n", totalSum / frames, frames);
    return 0;
}
