/*
 * Lets the scheme 1 engines run on in-memory vectors and records every callback they make. The
 * callbacks take no context pointer for reading, writing or stopping, so they reach file-scope
 * pointers instead. Encode and Detect point gInput at the samples and reset gRead, and Encode also
 * points gOutput at a fresh vector. MakeCallbacks points gSession at the Session that collects
 * reports, processing events, progress and stop requests. These globals must be set before each
 * engine call, and only one run can be active at a time.
 */
#include "Scheme1Harness.h"

#include <algorithm>

namespace tonvane::testing {
namespace {
Session* gSession = nullptr;
const std::vector<float>* gInput = nullptr;
std::size_t gRead = 0;
std::vector<float>* gOutput = nullptr;

// A non-zero request is logged and answered 1. A zero request is a query: it counts up and returns
// 1 once the count reaches stopAfterQueries. For example, with 2 the first two queries get 0 and
// the third gets 1; with -1 every query gets 0.
std::int32_t Stop(std::int32_t request) {
    if (request != 0) {
        gSession->stopRequests.push_back(request);
        return 1;
    }
    const int q = gSession->queries++;
    return gSession->stopAfterQueries >= 0 && q >= gSession->stopAfterQueries ? 1 : 0;
}
void Report(void*, EngineEventKind kind, const char* text, double t, double v, std::uint32_t code) {
    gSession->reports.push_back({kind, text, t, v, code});
}
void Processing(void*, EngineEventKind kind, const char* text, double t, double v, std::uint32_t code) {
    gSession->processing.push_back({kind, text, t, v, code});
}
void Progress(void*, double f) { gSession->progress.push_back(f); }
std::int32_t Read(float* buffer, std::int32_t count) {
    // The copy is clamped to the samples left, so the reader returns 0 at the end of input.
    const std::size_t n = std::min<std::size_t>(count, gInput->size() - gRead);
    std::copy(gInput->begin() + gRead, gInput->begin() + gRead + n, buffer);
    gRead += n;
    return static_cast<std::int32_t>(n);
}
void Write(const float* buffer, std::int32_t count) { gOutput->insert(gOutput->end(), buffer, buffer + count); }
}  // namespace

std::vector<float> Noise(std::size_t frames, int channels, std::uint64_t seed, double sigma) {
    std::vector<float> v(frames * channels);
    // The seed is pushed through one LCG step to form the starting state.
    std::uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
    auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits plus one half, divided by 2^53, lie strictly between 0 and 1, so log(u1)
        // below stays finite.
        return ((state >> 11) + 0.5) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double u1 = uniform(), u2 = uniform();
        // This is the Box-Muller step, which draws one Gaussian value per sample from two
        // uniforms.
        double x = sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
        // An exact zero is replaced by 1e-6.
        if (x == 0.0) x = 1e-6;
        v[i] = static_cast<float>(x);
    }
    return v;
}

// As a side effect, this retargets every recording callback to this session. The code base of 10
// makes the engines read the code strings as decimal.
EngineCallbacks MakeCallbacks(Session& session, int payloadBits) {
    gSession = &session;
    EngineCallbacks cb;
    cb.stopQuery = Stop;
    cb.report = Report;
    cb.progress = Progress;
    cb.processingReport = Processing;
    cb.payloadBits = payloadBits;
    cb.codeBase = 10;
    return cb;
}

EncoderParameters MakeEncoder(const Scheme1Settings& s, const std::vector<const char*>& codes,
                              ScheduleKind kind, int channels, std::size_t frames) {
    EncoderParameters p;
    p.sampleReader = Read;
    p.sampleWriter = Write;
    // Points into the caller's vector, so the vector must outlive the Encode call.
    p.codeStrings = codes.data();
    p.codeStringCount = static_cast<std::int32_t>(codes.size());
    p.channels = channels;
    p.totalFrames = static_cast<std::uint32_t>(frames);
    p.minimal = s.minimal;
    p.frameSize = s.frameSize;
    p.sampleRate = s.sampleRate;
    p.bandStartHz = s.bandStartHz;
    p.bandEndHz = s.bandEndHz;
    p.crc = s.crc;
    p.scheduleKind = static_cast<std::int32_t>(kind);
    p.key = s.key;
    // This strength is the harness default; tests that need another value overwrite it.
    p.watermarkAlpha = 1.5;
    return p;
}

DecoderParameters MakeDecoder(const Scheme1Settings& s, int channels, std::size_t frames) {
    DecoderParameters p;
    p.sampleReader = Read;
    // Decoder defaults: a p-value of 0.1, file mode, and timing codes 1000 to 1099, which tests
    // override for live runs.
    p.pvalue = 0.1;
    p.totalFrames = static_cast<std::uint32_t>(frames);
    p.channels = channels;
    p.isFile = 1;
    p.minimal = s.minimal;
    p.key = s.key;
    p.timingCodeRangeStart = 1000;
    p.timingCodeRangeStop = 1099;
    p.frameSize = s.frameSize;
    p.sampleRate = s.sampleRate;
    p.bandStartHz = s.bandStartHz;
    p.bandEndHz = s.bandEndHz;
    p.crc = s.crc;
    return p;
}

std::vector<float> Encode(const EncoderParameters& parameters, const std::vector<float>& input,
                          Session& session, int payloadBits) {
    std::vector<float> output;
    gInput = &input;
    gRead = 0;
    gOutput = &output;
    EncodeWatermarksScheme1(MakeCallbacks(session, payloadBits), parameters);
    return output;
}

std::vector<float> Encode(const Scheme1Settings& s, const std::vector<float>& input, int channels,
                          const std::vector<const char*>& codes, ScheduleKind kind, Session* session) {
    Session local;
    // Interleaved input holds channels samples per frame, so frames is the size divided by the
    // channels.
    const EncoderParameters p = MakeEncoder(s, codes, kind, channels, input.size() / channels);
    // Without a caller's session, the recorded events go to a local one and are dropped.
    return Encode(p, input, session ? *session : local, s.payloadBits);
}

void Detect(const DecoderParameters& parameters, const std::vector<float>& input, Session& session,
            int payloadBits) {
    gInput = &input;
    gRead = 0;
    const EngineCallbacks cb = MakeCallbacks(session, payloadBits);
    // The callbacks and parameters are passed by address, and both stay alive until the call
    // returns.
    DetectWatermarksScheme1(&cb, &parameters);
}

Session Detect(const Scheme1Settings& s, const std::vector<float>& input, int channels) {
    Session session;
    Detect(MakeDecoder(s, channels, input.size() / channels), input, session, s.payloadBits);
    return session;
}

std::vector<Event> Detections(const Session& session) {
    std::vector<Event> out;
    for (const Event& e : session.reports)
        if (e.kind == EngineEventKind::Detection) out.push_back(e);
    return out;
}

}  // namespace tonvane::testing
