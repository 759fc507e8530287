// Scheme 1 throughput: 10 s of 48 kHz mono noise, N 2048, payload 8 + CRC 4, full mode.
// The counter "xRT" is seconds of audio per second of processing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Engine.h"

namespace {

constexpr int kRate = 48000;
// Ten seconds of mono frames, i.e. 480,000 samples; the factor 10.0 in the xRT counters below
// depends on it.
constexpr std::size_t kFrames = 10 * kRate;

std::vector<float> gInput, gOutput;
// gRead is Read's cursor into gInput, reset before every run.
std::size_t gRead = 0;

// Stops only when the engine itself asks.
std::int32_t Stop(std::int32_t request) { return request != 0; }
void Report(void*, tonvane::EngineEventKind, const char*, double, double, std::uint32_t) {}
void Progress(void*, double) {}
std::int32_t Read(float* buffer, std::int32_t count) {
    const std::size_t n = std::min<std::size_t>(count, gInput.size() - gRead);
    std::copy(gInput.begin() + gRead, gInput.begin() + gRead + n, buffer);
    gRead += n;
    return static_cast<std::int32_t>(n);
}
// Appends, so the output holds whatever the encoder writes; clearing gOutput before each run keeps
// it to one pass.
void Write(const float* buffer, std::int32_t count) { gOutput.insert(gOutput.end(), buffer, buffer + count); }

void MakeNoise() {
    // Fills gInput only while it is empty. Once the detect benchmark has loaded marked samples
    // into gInput, later calls leave those samples there.
    if (!gInput.empty()) return;
    gInput.resize(kFrames);
    std::uint64_t state = 99;
    for (float& x : gInput) {
        // A 64-bit linear congruential step. The top 24 bits (shift by 40) divided by 2^24 give a
        // value in [0, 1), which is then shifted and scaled to [-0.15, 0.15).
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        x = static_cast<float>(((state >> 40) / 16777216.0 - 0.5) * 0.3);
    }
}

tonvane::EngineCallbacks Callbacks() {
    tonvane::EngineCallbacks cb;
    cb.stopQuery = Stop;
    cb.report = Report;
    cb.progress = Progress;
    cb.processingReport = Report;
    cb.payloadBits = 8;
    return cb;
}

tonvane::EncoderParameters Encoder(bool transient) {
    static const char* const codes[] = {"77"};
    tonvane::EncoderParameters p;
    p.sampleReader = Read;
    p.sampleWriter = Write;
    p.codeStrings = codes;
    p.codeStringCount = 1;
    p.channels = 1;
    p.totalFrames = kFrames;
    p.frameSize = 2048;
    p.sampleRate = kRate;
    p.bandStartHz = 600;
    p.bandEndHz = 13000;
    p.crc = 4;
    p.scheduleKind = 1;
    p.key = 12345;
    p.watermarkAlpha = 1.5;
    p.transientFilter = transient ? 1 : 0;
    p.transientFilterLimit = 0.9;
    return p;
}

tonvane::DecoderParameters Decoder(int minimal) {
    tonvane::DecoderParameters p;
    p.sampleReader = Read;
    p.pvalue = 0.1;
    p.totalFrames = kFrames;
    p.channels = 1;
    p.isFile = 1;
    p.minimal = minimal;
    p.key = 12345;
    p.frameSize = 2048;
    p.sampleRate = kRate;
    p.bandStartHz = 600;
    p.bandEndHz = 13000;
    p.crc = 4;
    return p;
}

void BM_Scheme1Encode(benchmark::State& state) {
    MakeNoise();
    // Argument 1 turns on the transient filter, so both settings are timed.
    const auto p = Encoder(state.range(0) != 0);
    for (auto _ : state) {
        gRead = 0;
        gOutput.clear();
        tonvane::EncodeWatermarksScheme1(Callbacks(), p);
    }
    state.counters["xRT"] = benchmark::Counter(10.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Scheme1Encode)->Arg(0)->Arg(1)->ArgName("transient")->Unit(benchmark::kMillisecond);

void BM_Scheme1Detect(benchmark::State& state) {
    MakeNoise();
    gRead = 0;
    gOutput.clear();
    // The encode runs untimed and produces the marked signal; gOutput is then copied, so the
    // detector has fixed input.
    tonvane::EncodeWatermarksScheme1(Callbacks(), Encoder(false));
    const std::vector<float> marked = gOutput;
    const auto p = Decoder(static_cast<int>(state.range(0)));
    const auto cb = Callbacks();
    for (auto _ : state) {
        // Copies the marked samples back into gInput every iteration; this copy falls inside the
        // timed loop.
        gInput = marked;
        gRead = 0;
        tonvane::DetectWatermarksScheme1(&cb, &p);
    }
    state.counters["xRT"] = benchmark::Counter(10.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Scheme1Detect)->Arg(0)->Arg(1)->ArgName("minimal")->Unit(benchmark::kMillisecond);

// Set-up alone: the reader delivers nothing, so only the threshold and tables are built.
void BM_Scheme1DetectorSetUp(benchmark::State& state) {
    auto p = Decoder(0);
    // A reader that returns 0 at once, so the detector ends right after its setup.
    p.sampleReader = [](float*, std::int32_t) -> std::int32_t { return 0; };
    const auto cb = Callbacks();
    for (auto _ : state) tonvane::DetectWatermarksScheme1(&cb, &p);
}
BENCHMARK(BM_Scheme1DetectorSetUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
