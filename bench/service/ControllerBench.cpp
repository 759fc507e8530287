// File decoding through the processing controller against the detector alone on the
// same samples already in memory, with and without rate conversion; and a file encode
// through the controller. Arguments: scheme, file rate (the working rate is 48 kHz).

#include "service/controller/ProcessingController.h"
#include "service/wav/WavFile.h"
#include "tests/service/JobFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>


using namespace tonvane;

namespace {

// The rate the engine works at; a 44.1 kHz file is converted to it on reading.
constexpr std::uint32_t kWorkingRate = 48000;
constexpr double kSeconds = 20.0;

// gFinished counts Finished states across all jobs and never resets. A caller records it before
// starting a job and waits for it to grow by one.
std::mutex gLock;
std::condition_variable gChanged;
int gFinished = 0;

// Registered with the controller by gRegistration at static initialisation, before main runs.
void OnState(void*, ProcessingState state) {
    std::lock_guard<std::mutex> lock(gLock);
    if (state == ProcessingState::Finished) ++gFinished;
    gChanged.notify_all();
}
void Ignore(void*, EngineEventKind, const char*, double, double, std::uint32_t) {}
void IgnoreProgress(void*, double) {}

void WaitFinished(int count) {
    std::unique_lock<std::mutex> lock(gLock);
    // The predicate form also returns at once if the count was already reached before the wait,
    // and it rides out spurious wakeups.
    gChanged.wait(lock, [&] { return gFinished >= count; });
}

const test::ScratchFolder& Folder() {
    // A function-local static: the scratch folder is made on first use and shared by every
    // benchmark in the process.
    static const test::ScratchFolder folder("bench");
    return folder;
}

std::string PlainPath(std::uint32_t rate) {
    return Folder().PathOf("plain-" + std::to_string(rate) + ".wav");
}

EncodingInfo Encoding(int scheme, std::uint32_t rate, const std::string& output) {
    EncodingInfo request = test::EncodingRequest(scheme, {PlainPath(rate)}, {output}, kWorkingRate);
    request.saveOriginalSampleRate = true;
    request.reportCallback = Ignore;
    return request;
}

// A noise file at rate, marked by the scheme's encoder through the controller.
std::string MarkedFile(int scheme, std::uint32_t rate) {
    // Cache keyed by (scheme, rate), so each marked file is made once per process; the plain noise
    // file at that rate is written only when a new pair is made.
    static std::map<std::pair<int, std::uint32_t>, std::string> made;
    auto key = std::make_pair(scheme, rate);
    if (made.count(key)) return made[key];

    // Twenty seconds of stereo noise at the file rate.
    test::WriteNoiseWav(PlainPath(rate), rate, 2, static_cast<int>(kSeconds));

    const std::string marked =
        Folder().PathOf("marked-" + std::to_string(scheme) + "-" + std::to_string(rate) + ".wav");
    const EncodingInfo request = Encoding(scheme, rate, marked);
    // Read before the start, so a finish that arrives before the wait is still counted.
    const int before = gFinished;
    ProcessingController::Instance().StartEncoding(request);
    WaitFinished(before + 1);
    made[key] = marked;
    return marked;
}

DecodingInfo Decoding(int scheme, const std::string& path) {
    DecodingInfo request = test::DecodingRequest(scheme, path, true, kWorkingRate);
    request.detectedCallback = Ignore;
    request.progressCallback = IgnoreProgress;
    return request;
}

// Its constructor runs during static initialisation, so the state listener is in place before any
// benchmark starts a job.
struct Registration {
    Registration() { ProcessingController::Instance().AddStateListener(OnState); }
} gRegistration;

void BM_DecodeViaController(benchmark::State& state) {
    const int scheme = static_cast<int>(state.range(0));
    const auto rate = static_cast<std::uint32_t>(state.range(1));
    // Request and marked file are prepared outside the timed loop, so each iteration times only
    // the controller run.
    const DecodingInfo request = Decoding(scheme, MarkedFile(scheme, rate));
    for (auto _ : state) {
        const int before = gFinished;
        ProcessingController::Instance().StartProcessing(request);
        WaitFinished(before + 1);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The detector alone: the same samples at the working rate, served from memory.
std::vector<float> gSamples;
std::size_t gPosition = 0;
std::int32_t ReadMemory(float* buffer, std::int32_t count) {
    // Clamps the request to the samples left, as the other in-memory readers do.
    const std::size_t n = std::min<std::size_t>(count, gSamples.size() - gPosition);
    std::copy_n(gSamples.begin() + static_cast<std::ptrdiff_t>(gPosition), n, buffer);
    gPosition += n;
    return static_cast<std::int32_t>(n);
}
// Returns nonzero only when the engine passes a nonzero request.
std::int32_t NeverStop(std::int32_t request) { return request != 0; }

void BM_DecodeEngineAlone(benchmark::State& state) {
    const int scheme = static_cast<int>(state.range(0));
    const auto rate = static_cast<std::uint32_t>(state.range(1));
    WavFile* in = OpenWavFile(test::Wide(MarkedFile(scheme, rate)), "rb");
    gSamples.clear();
    std::vector<float> block(1 << 20);
    for (;;) {
        // ReadWavSamples delivers samples at kWorkingRate, 65536 at a time, into a buffer of 2^20.
        // The file is read whole before timing.
        const std::size_t got = ReadWavSamples(block.data(), 65536, in, kWorkingRate, block.size());
        if (got == 0) break;
        gSamples.insert(gSamples.end(), block.begin(), block.begin() + got);
    }
    // Frame count at the working rate. For example, 20 s at 44100 Hz is 882,000 frames, and
    // 882000*48000/44100 = 960,000.
    const std::uint64_t frames = in->frameCount * kWorkingRate / in->sampleRate;
    CloseWavFile(in);

    // The path is left empty because ReadMemory replaces the file reader below.
    const DecodingInfo request = Decoding(scheme, "");
    EngineCallbacks callbacks;
    callbacks.stopQuery = NeverStop;
    callbacks.report = Ignore;
    callbacks.progress = IgnoreProgress;
    callbacks.processingReport = Ignore;
    callbacks.payloadBits = static_cast<std::int32_t>(request.payload);
    callbacks.codeBase = request.codeBase;
    DecoderParameters parameters = DecoderParametersOf(request);
    parameters.sampleReader = ReadMemory;
    parameters.totalFrames = static_cast<std::uint32_t>(frames);
    // Two channels, matching the stereo noise file the marked file came from.
    parameters.channels = 2;
    parameters.isFile = 1;
    for (auto _ : state) {
        gPosition = 0;
        RunDetector(scheme, callbacks, parameters);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_EncodeViaController(benchmark::State& state) {
    const int scheme = static_cast<int>(state.range(0));
    const auto rate = static_cast<std::uint32_t>(state.range(1));
    MarkedFile(scheme, rate);
    // Calling MarkedFile makes sure the plain file at this rate exists. Each iteration then
    // encodes it again to encoded.wav.
    const EncodingInfo request = Encoding(scheme, rate, Folder().PathOf("encoded.wav"));
    for (auto _ : state) {
        const int before = gFinished;
        ProcessingController::Instance().StartEncoding(request);
        WaitFinished(before + 1);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// Four cases per benchmark: scheme 0 and 1, each at 48000 and 44100 Hz.
void Cases(benchmark::internal::Benchmark* b) {
    for (int scheme : {0, 1})
        for (int rate : {48000, 44100}) b->Args({scheme, rate});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_DecodeEngineAlone)->Apply(Cases);
BENCHMARK(BM_DecodeViaController)->Apply(Cases);
BENCHMARK(BM_EncodeViaController)->Apply(Cases);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stops the controller before the process exits.
    ProcessingController::Instance().StopProcessing();
    return 0;
}
