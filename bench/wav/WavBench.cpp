// Reading throughput: 48 kHz stereo 16-bit files read at their own rate and
// converted to 44.1 kHz, against libsamplerate on its own.
#include "service/wav/WavFile.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr int kSeconds = 30;

// A 30 s stereo tone, written once per process.
const std::string& TestFile() {
    // The lambda runs only on the first call, so the file is written once per process. Later calls
    // return the same path. The process id in the name keeps two benchmark processes from sharing
    // one file.
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() /
                         ("tonvane-wav-bench-" + std::to_string(getpid()) + ".wav")).string();
        tonvane::WavFile* out = tonvane::OpenWavFile(std::wstring(p.begin(), p.end()), "wb");
        out->formatTag = 1;
        out->channels = 2;
        out->sampleRate = kRate;
        out->bitsPerSample = 16;
        out->blockAlign = 4;
        // 2 channels of 2 bytes make 4 bytes per frame, so 48000 frames a second give 192000 bytes
        // a second.
        out->byteRate = 4 * kRate;
        tonvane::WriteWavHeader(out);
        // One second of interleaved stereo: 2 × 48000 floats, with both channels given the same
        // sample.
        std::vector<float> block(2 * kRate);
        for (int s = 0; s < kSeconds; ++s) {
            for (std::size_t i = 0; i < kRate; ++i) {
                block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.0577));
            }
            // The last argument is true only for the thirtieth and final block.
            tonvane::WriteWavSamples(block.data(), block.size(), out, kRate, s + 1 == kSeconds);
        }
        tonvane::CloseWavFile(out);
        // The handler calls TestFile() again, which returns the already-built path and removes the
        // file at exit.
        std::atexit([] { std::filesystem::remove(TestFile()); });
        return p;
    }();
    return path;
}

void ReadWhole(benchmark::State& state, std::uint32_t rate) {
    const std::string& p = TestFile();
    std::vector<float> dest(524288);
    std::size_t samples = 0;
    for (auto _ : state) {
        tonvane::WavFile* in = tonvane::OpenWavFile(std::wstring(p.begin(), p.end()), "rb");
        // Reads until a call returns 0. Each call asks for 65536 samples and passes dest's full
        // size of 524288.
        while (std::size_t n = tonvane::ReadWavSamples(dest.data(), 65536, in, rate, dest.size())) {
            samples += n;
        }
        tonvane::CloseWavFile(in);
    }
    benchmark::DoNotOptimize(samples);
    // samples accumulates over every iteration; halving it turns stereo samples into frames. For
    // example, one unconverted pass is 30 × 48000 × 2 = 2880000 samples, or 1440000 frames.
    state.SetItemsProcessed(static_cast<std::int64_t>(samples / 2));  // frames
    // kIsRate divides by elapsed time, so 30 s of audio per iteration becomes a multiple of real
    // time.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ReadNoConversion(benchmark::State& state) { ReadWhole(state, kRate); }
void BM_ReadTo44100(benchmark::State& state) { ReadWhole(state, 44100); }

// The converter alone on the same amount of stereo audio, in the same block size.
void BM_LibsamplerateAlone(benchmark::State& state) {
    std::vector<float> in(65536), out(524288);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.5 * std::sin(i * 0.0289));
    // 30 × 48000 × 2 / 65536 = 43 blocks after integer division, about 29.4 s of audio rather than
    // 30.
    const std::size_t blocks = static_cast<std::size_t>(kSeconds) * kRate * 2 / in.size();
    for (auto _ : state) {
        int error = 0;
        // A new converter is created each iteration, so no filter state carries over between
        // iterations.
        SRC_STATE* src = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
        for (std::size_t b = 0; b < blocks; ++b) {
            SRC_DATA d{};
            d.data_in = in.data();
            // 65536 interleaved floats make 32768 stereo frames per block.
            d.input_frames = static_cast<long>(in.size() / 2);
            d.data_out = out.data();
            d.output_frames = static_cast<long>(out.size() / 2);
            d.src_ratio = 44100.0 / kRate;
            src_process(src, &d);
            benchmark::DoNotOptimize(out.data());
        }
        src_delete(src);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(blocks) * in.size() / (2.0 * kRate) * state.iterations(),
                           benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadNoConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTo44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibsamplerateAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
