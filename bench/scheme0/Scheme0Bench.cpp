// Scheme 0 engine speed on synthetic noise: encoder and file decoder as multiples of
// real time, the live detector as the share of one core it needs, and the scoring pass
// alone. Callbacks read from and write to preallocated buffers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/CodeSchedule.h"
#include "engine/Engine.h"

using namespace tonvane;

namespace {

// Read serves samples from gInput, and gPos is its cursor. Each benchmark points gInput at a
// vector of its own that lives through the engine call, and resets gPos before every run.
const float* gInput = nullptr;
size_t gInputSize = 0;
size_t gPos = 0;
// gOutput is sized to the input before encoding. Write drops anything past its end rather than
// growing it, so the timed loop makes no allocation.
std::vector<float> gOutput;
size_t gOutPos = 0;
// Nothing in the input itself ends a live detector run. Read sets gDry on its first empty read,
// and Stop then ends the run, but only while gStopWhenDry is set.
bool gStopWhenDry = false;
bool gDry = false;

std::int32_t Read(float* buffer, std::int32_t count) {
    // Clamps the request to what is left. For example, with gInputSize 1000, gPos 900 and count
    // 256, n is 100; the next call gives 0 and sets gDry.
    const size_t n = std::min(static_cast<size_t>(count), gInputSize - gPos);
    std::memcpy(buffer, gInput + gPos, n * sizeof(float));
    gPos += n;
    if (n == 0) gDry = true;
    return static_cast<std::int32_t>(n);
}
void Write(const float* buffer, std::int32_t count) {
    const size_t n = std::min(static_cast<size_t>(count), gOutput.size() - gOutPos);
    std::memcpy(gOutput.data() + gOutPos, buffer, n * sizeof(float));
    gOutPos += n;
}
// Returns 1 when the engine passes a nonzero request, or when the live input has run dry;
// otherwise returns 0 so the run goes on.
std::int32_t Stop(std::int32_t request) { return request != 0 || (gStopWhenDry && gDry) ? 1 : 0; }
void NoEvent(void*, EngineEventKind, const char*, double, double, std::uint32_t) {}
void NoProgress(void*, double) {}

// The fixed seed makes every run's input identical. Length is frames times channels, e.g. 30 s at
// 44100 Hz stereo gives 30*44100*2 = 2,646,000 samples.
std::vector<float> Noise(double seconds, int rate, int channels, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    std::vector<float> v(static_cast<size_t>(seconds * rate) * channels);
    for (float& x : v) x = dist(gen);
    return v;
}

EngineCallbacks Callbacks(int payload) {
    EngineCallbacks cb;
    cb.stopQuery = Stop;
    cb.report = NoEvent;
    cb.processingReport = NoEvent;
    cb.progress = NoProgress;
    cb.payloadBits = payload;
    return cb;
}

const char* kCode[] = {"165"};

EncoderParameters EncoderFor(int rate, int channels, size_t samples) {
    EncoderParameters p;
    p.sampleReader = Read;
    p.sampleWriter = Write;
    p.codeStrings = kCode;
    p.codeStringCount = 1;
    p.channels = channels;
    // The engine wants frames, not samples, so the interleaved count is divided by channels.
    p.totalFrames = static_cast<std::uint32_t>(samples / channels);
    p.sampleRate = rate;
    p.scheduleKind = 1;
    p.key = 1234;
    p.watermarkAlpha = 1.5;
    return p;
}

constexpr double kSeconds = 30.0;

void EncoderStereo44k(benchmark::State& state) {
    const auto noise = Noise(kSeconds, 44100, 2, 1);
    gInput = noise.data();
    gInputSize = noise.size();
    gOutput.assign(noise.size(), 0.0f);
    for (auto _ : state) {
        // Both cursors go back to 0 each iteration; otherwise every pass after the first would
        // read nothing and write nothing.
        gPos = 0;
        gOutPos = 0;
        EncodeWatermarksScheme0(Callbacks(8), EncoderFor(44100, 2, noise.size()));
        benchmark::DoNotOptimize(gOutput.data());
    }
    // kIsRate divides audio seconds processed by elapsed time. For example, 10 iterations of 30 s
    // taking 2 s give xRT 150.
    state.counters["xRT"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

// A mono file at 44.1 kHz, decoded as a file: marked with one code (second argument 1)
// or unmarked (0), where every frame needs a scoring pass.
void FileDecodeMono44k(benchmark::State& state) {
    const int payload = static_cast<int>(state.range(0));
    const bool mark = state.range(1) != 0;
    const auto noise = Noise(kSeconds, 44100, 1, 2);
    gInput = noise.data();
    gInputSize = noise.size();
    gPos = 0;
    gOutput.assign(noise.size(), 0.0f);
    gOutPos = 0;
    // Encodes once, outside the timed loop. With mark set, the decoder reads this output; with
    // mark 0, it reads the plain noise, although the encode still runs untimed.
    EncodeWatermarksScheme0(Callbacks(payload), EncoderFor(44100, 1, noise.size()));
    // Takes a copy, so the decode input stays fixed; gInput then points at this copy.
    const std::vector<float> marked = mark ? gOutput : noise;
    gInput = marked.data();
    gInputSize = marked.size();
    for (auto _ : state) {
        gPos = 0;
        DecoderParameters p;
        p.sampleReader = Read;
        // For mono input, the sample count is the frame count.
        p.totalFrames = static_cast<std::uint32_t>(marked.size());
        p.channels = 1;
        p.isFile = 1;
        p.sampleRate = 44100;
        p.key = 1234;
        DetectWatermarksScheme0(Callbacks(payload), p);
    }
    state.counters["xRT"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

// Unmarked mono input at 48 kHz decoded as live input (one scoring pass per frame);
// "core" is the share of one core needed to keep up.
void LiveDecodeMono48k(benchmark::State& state) {
    const int payload = static_cast<int>(state.range(0));
    const auto noise = Noise(kSeconds, 48000, 1, 3);
    gInput = noise.data();
    gInputSize = noise.size();
    for (auto _ : state) {
        gPos = 0;
        // gDry must be cleared before each run, or Stop would end the run at its first query.
        gDry = false;
        gStopWhenDry = true;
        DecoderParameters p;
        p.sampleReader = Read;
        p.channels = 1;
        p.sampleRate = 48000;
        p.key = 1234;
        p.syncSecs = 15;
        p.interval = 1000;
        DetectWatermarksScheme0(Callbacks(payload), p);
        // Cleared after the run, so no other benchmark stops on a dry read.
        gStopWhenDry = false;
    }
    // kInvert turns the rate into elapsed time per second of audio. For example, core 0.05 means 5
    // % of one core keeps up with real time.
    state.counters["core"] = benchmark::Counter(
        kSeconds * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(EncoderStereo44k)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each Args pair is {payload bits, mark}.
BENCHMARK(FileDecodeMono44k)->Args({8, 1})->Args({20, 1})->Args({8, 0})->Args({20, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LiveDecodeMono48k)->Arg(8)->Arg(20)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
