// s1probe: what the TVT2 (scheme 1, full mode) detector sees in a file, window by window.
//
//   s1probe FILE.wav KEY[,KEY...] [--frame N] [--crc C] [--payload P] [--band LO:HI] [--from S] [--to S]
//           [--all]
//
// FILE is read at its own rate, channel 0 only (as the detector reads it; give it the
// working rate, 48 kHz). The analysis is the detector's: blocks of 1.875 N frames, eight
// windows per block, the last five blocks under the five sign rotations, demodulated
// symbol by symbol with the key's code book. Printed:
//   setup key=K slots_per_bit=D sample_count=S random_key=R symbol_key=Y
//   threshold pvalue=P t=T               the t threshold of a few p-values
//   cand key=K block=B time_ms=T w=W m=M t=T r=R mean=A bits=B crc=0|1 code=C soft=s0,s1,...
//                                        every window and rotation whose mean |soft| passes
//                                        0.65 (the words the t test and the CRC decide on;
//                                        with --all every window and rotation); a record is
//                                        made where crc=1 and |t| is at least the threshold
// The spectra are taken once and demodulated under every key given. Blocks are numbered from 0; --from and --to (seconds) limit what is printed, not what is
// analysed, so the five-block history is the detector's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/WidePath.h"
#include "engine/common/Statistics.h"
#include "engine/scheme1/Scheme1.h"
#include "service/wav/WavFile.h"

using namespace tonvane;
using namespace tonvane::scheme1;

namespace {

// The detector's decision inputs for every window and rotation of the newest block.
void PrintCandidates(const DetectorScheme1State& s, u32 key, std::uint64_t index, double timeMs, int crc,
                     bool all) {
    const std::size_t bandLength = std::size_t{s.slotCount} * s.chipsPerSlot;
    std::vector<double> sum(bandLength), soft, a;
    for (u32 w = 0; w < 8; ++w) {
        for (int m = 0; m < 5; ++m) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int b = 0; b < 5; ++b)
                for (std::size_t x = 0; x < bandLength; ++x) sum[x] += s.signRotations[m][b] * s.blockHistory[b][w][x];
            DemodulateSymbols(s, sum, soft);
            double total = 0;
            for (double v : soft) total += std::fabs(v);
            const double mean = total / soft.size();
            if (!all && !(mean >= 0.65 && std::isfinite(mean))) continue;
            a.resize(soft.size());
            for (std::size_t i = 0; i < soft.size(); ++i) a[i] = std::fabs(soft[i]);
            std::sort(a.begin(), a.end());
            const std::size_t half = a.size() / 2;
            const double r = (a[half - 1] + a[half]) / 2.0;
            const double t = std::sqrt(static_cast<double>(s.sampleCount) - 2.0) * r / std::sqrt(1.0 - r * r);
            const u32 bits = SignsToBits(soft, 0);
            const u32 word = bits ^ s.randomKey;
            std::printf("cand key=%u block=%llu time_ms=%.1f w=%u m=%d t=%.4f r=%.4f mean=%.4f bits=%u crc=%d code=%u soft=",
                        key, static_cast<unsigned long long>(index), timeMs, w, m, t, r, mean, bits,
                        CrcRemainder(word, static_cast<u32>(crc)) == 0 ? 1 : 0, word >> crc);
            for (std::size_t i = 0; i < soft.size(); ++i) std::printf(i ? ",%.3f" : "%.3f", soft[i]);
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: s1probe FILE.wav KEY[,KEY...] [--frame N] [--crc C] [--payload P] [--band LO:HI]"
                   " [--from S] [--to S] [--all]\n", stderr);
        return 2;
    }
    std::vector<u32> keys;
    for (const char* k = argv[2]; *k;) {
        char* end = nullptr;
        keys.push_back(static_cast<u32>(std::strtoul(k, &end, 10)));
        k = *end == ',' ? end + 1 : end;
        if (end == k && *k) break;
    }
    int frame = 4096, crc = 4, payload = 8, lo = 600, hi = 13000;
    double from = 0, to = 1e300;
    bool all = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--frame") frame = std::atoi(v), ++i;
        else if (a == "--crc") crc = std::atoi(v), ++i;
        else if (a == "--payload") payload = std::atoi(v), ++i;
        else if (a == "--band") std::sscanf(v, "%d:%d", &lo, &hi), ++i;
        else if (a == "--from") from = std::atof(v), ++i;
        else if (a == "--to") to = std::atof(v), ++i;
        else if (a == "--all") all = true;
        else {
            std::fprintf(stderr, "s1probe: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    WavFile* f = OpenWavFile(bench::Wide(argv[1]), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "s1probe: cannot read \"%s\" as a WAV file\n", argv[1]);
        return 2;
    }
    const u32 channels = f->channels, rate = f->sampleRate;

    Scheme1Request request;
    request.sampleRate = static_cast<std::int32_t>(rate);
    request.frameSize = frame;
    request.payloadBits = payload;
    request.crc = crc;
    request.bandStartHz = lo;
    request.bandEndHz = hi;
    const Scheme1Settings settings = ValidateScheme1(request);
    if (!settings.ok) {
        std::fprintf(stderr, "s1probe: %s\n", settings.error.c_str());
        return 2;
    }
    // One detector state per key, each set up as the detector sets itself up.
    std::vector<DetectorScheme1State> states;
    for (u32 key : keys) {
        DetectorScheme1State& s = DetectorState();
        StartScheme1Run(s, settings, key, false, &s.randomKey, &s.symbolKey);
        s.pvalue = 0.1;
        s.blockSize = static_cast<u32>(s.frameSize * 1.875);
        InitScheme1Transform(s);
        s.lifterBasis.clear();
        InitScheme1Codebook(s);
        BuildScheme1Sequences(s);
        std::printf("setup key=%u slots_per_bit=%u sample_count=%u random_key=%u symbol_key=%u\n", key,
                    s.slotsPerBit, s.sampleCount, s.randomKey, s.symbolKey);
        const std::size_t bandLength = std::size_t{s.slotCount} * s.chipsPerSlot;
        for (auto& block : s.blockHistory)
            for (auto& band : block) band.assign(bandLength, 0.0);
        for (auto& sum : s.rotatedSums) sum.assign(bandLength, 0.0);
        s.frameValues.assign(s.frameSize, 0.0);
        s.frameSpectrum.assign(s.frameSize, Complex{});
        s.levelSpectrum.assign(s.halfFrame, 0.0);
        states.push_back(s);
    }
    DetectorScheme1State& s = states.front();
    for (double p : {0.2, 0.15, 0.1, 0.05, 0.02, 0.01, 0.005, 0.001})
        std::printf("threshold pvalue=%g t=%.4f\n", p, std::fabs(common::TINV(p * 0.5, s.sampleCount - 2)));

    const u32 n = s.frameSize, h = s.halfFrame;
    const std::size_t bandLength = std::size_t{s.slotCount} * s.chipsPerSlot;
    std::vector<float> block(std::size_t{channels} * s.blockSize, 0.0f);

    for (std::uint64_t index = 0, position = 0;; ++index, position += s.blockSize) {
        // The detector's reader hands whole blocks; the WAV reader may hand less at a time.
        std::size_t got = 0;
        while (got < block.size()) {
            const std::size_t want = std::min(block.size() - got, kWavMaxReadSamples / channels * channels);
            const std::size_t r = ReadWavSamples(block.data() + got, want, f, rate, block.size() - got);
            if (r == 0) break;
            got += r;
        }
        if (got == 0) break;
        const std::size_t frames = got / channels;
        for (DetectorScheme1State& k : states) {
            std::rotate(k.blockHistory.begin(), k.blockHistory.begin() + 1, k.blockHistory.end());
            for (auto& band : k.blockHistory[4]) std::fill(band.begin(), band.end(), 0.0);
        }
        for (u32 w = 0; w < 8; ++w) {
            const std::size_t offset = std::size_t{w} * n / 8;
            if (offset + n > frames) continue;
            for (u32 i = 0; i < n; ++i) s.frameValues[i] = block[(offset + i) * channels] * s.frameWindow[i];
            RealTransform(s, s.frameValues.data(), s.frameSpectrum.data());
            bool usable = true;
            for (u32 k = 0; k < h && usable; ++k) {
                const Complex& x = s.frameSpectrum[k];
                s.levelSpectrum[k] = 10.0 * std::log(x.re * x.re + x.im * x.im);
                usable = std::isfinite(s.levelSpectrum[k]);
            }
            if (!usable) continue;
            CepstralLifter(s);
            for (DetectorScheme1State& k : states)
                std::copy(s.levelSpectrum.begin() + (s.startBin - 1),
                          s.levelSpectrum.begin() + (s.startBin - 1) + bandLength, k.blockHistory[4][w].begin());
        }
        const double timeMs = static_cast<double>(position) / rate * 1000.0;
        if (timeMs < from * 1000 || timeMs > to * 1000) continue;
        for (std::size_t ki = 0; ki < states.size(); ++ki)
            PrintCandidates(states[ki], keys[ki], index, timeMs, crc, all);
    }
    CloseWavFile(f);
    return 0;
}
