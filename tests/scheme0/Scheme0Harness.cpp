/*
 * Runs the scheme 0 encoder and detector against in-memory sample vectors instead of audio devices
 * or files. Reset loads an input into one file-scope Harness. The callback and parameter structs
 * built here hand Read, Write, Stop and the event hooks to the engine, and those hooks read from
 * and append to that shared Harness. Encode and DecodeFile each reset it, set totalFrames, run the
 * engine, and return the collected output or only the Detection events. Since every hook reaches
 * the same globals, a new run replaces the previous one, and H() exposes the last run for
 * inspection.
 */
#include "Scheme0Harness.h"

#include <algorithm>

namespace scheme0test {

namespace {

Harness gHarness;
// Holds a copy of the code pointers so codeStrings stays valid after EncoderFor returns; the
// strings they point to still belong to the caller.
std::vector<const char*> gCodes;

// Copies up to count samples from readPos and advances it. For example, 5000 samples read 2048 at
// a time give 2048, 2048, 904, then 0. Each zero-length read is counted for Stop.
std::int32_t Read(float* buffer, std::int32_t count) {
    Harness& h = gHarness;
    ++h.reads;
    const size_t left = h.input.size() - h.readPos;
    const size_t n = std::min(left, static_cast<size_t>(count));
    std::copy_n(h.input.begin() + static_cast<std::ptrdiff_t>(h.readPos), n, buffer);
    h.readPos += n;
    if (n == 0) ++h.emptyReads;
    return static_cast<std::int32_t>(n);
}

void Write(const float* buffer, std::int32_t count) {
    gHarness.output.insert(gHarness.output.end(), buffer, buffer + count);
}

// A nonzero request stops at once. Otherwise it stops only after emptyReadsBeforeStop zero-length
// reads; the default of 1 means the first exhausted read ends the run.
std::int32_t Stop(std::int32_t request) {
    if (request != 0) return 1;
    return gHarness.emptyReads >= gHarness.emptyReadsBeforeStop ? 1 : 0;
}

// The text is copied into a std::string during the call, so the recorded event does not depend on
// the engine's buffer.
void OnReport(void*, tonvane::EngineEventKind kind, const char* text, double timeMs, double value,
              std::uint32_t code) {
    gHarness.events.push_back({kind, text, timeMs, value, code});
}

void OnRaw(void*, tonvane::EngineEventKind kind, const char* text, double timeMs, double value,
           std::uint32_t code) {
    gHarness.raw.push_back({kind, text, timeMs, value, code});
}

void OnProgress(void*, double fraction) { gHarness.progress.push_back(fraction); }

}  // namespace

Harness& H() { return gHarness; }

void Reset(std::vector<float> input) {
    // Assigning a fresh Harness clears the position, counters, output and recorded events, and
    // restores emptyReadsBeforeStop to 1.
    gHarness = Harness{};
    gHarness.input = std::move(input);
}

std::vector<float> Noise(double seconds, int rate, int channels, std::uint32_t seed, float rms) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, rms);
    // The sample count is the truncated frame count times channels; for example, 2.5 s at 44100 Hz
    // stereo gives 110250 × 2 = 220500 samples.
    std::vector<float> v(static_cast<size_t>(seconds * rate) * channels);
    for (float& x : v) x = dist(gen);
    return v;
}

tonvane::EngineCallbacks Callbacks(int payloadBits, int codeBase) {
    tonvane::EngineCallbacks cb;
    cb.stopQuery = Stop;
    cb.report = OnReport;
    cb.progress = OnProgress;
    cb.processingReport = OnRaw;
    cb.payloadBits = payloadBits;
    cb.codeBase = codeBase;
    return cb;
}

tonvane::EncoderParameters EncoderFor(const std::vector<const char*>& codes, int kind, int rate,
                                      int channels, std::uint32_t key, double alpha) {
    gCodes = codes;
    tonvane::EncoderParameters p;
    p.sampleReader = Read;
    p.sampleWriter = Write;
    p.codeStrings = gCodes.data();
    p.codeStringCount = static_cast<std::int32_t>(gCodes.size());
    p.channels = channels;
    p.sampleRate = rate;
    p.scheduleKind = kind;
    p.key = key;
    p.watermarkAlpha = alpha;
    return p;
}

tonvane::DecoderParameters FileDecoderFor(int rate, int channels, std::uint32_t key) {
    tonvane::DecoderParameters p;
    p.sampleReader = Read;
    p.channels = channels;
    p.isFile = 1;
    p.sampleRate = rate;
    p.key = key;
    return p;
}

std::vector<float> Encode(const std::vector<float>& input, int payloadBits,
                          tonvane::EncoderParameters parameters, int codeBase) {
    Reset(input);
    // Frames are interleaved samples divided by channels; for example, 220500 stereo samples are
    // 110250 frames.
    parameters.totalFrames = static_cast<std::uint32_t>(input.size() / parameters.channels);
    tonvane::EncodeWatermarksScheme0(Callbacks(payloadBits, codeBase), parameters);
    return gHarness.output;
}

std::vector<Event> DecodeFile(const std::vector<float>& input, int payloadBits,
                              tonvane::DecoderParameters parameters) {
    Reset(input);
    parameters.totalFrames = static_cast<std::uint32_t>(input.size() / parameters.channels);
    tonvane::DetectWatermarksScheme0(Callbacks(payloadBits), parameters);
    std::vector<Event> decisions;
    // Only Detection events count as decisions; other reports stay in H().events.
    for (const Event& e : gHarness.events)
        if (e.kind == tonvane::EngineEventKind::Detection) decisions.push_back(e);
    return decisions;
}

}  // namespace scheme0test
