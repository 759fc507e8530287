#pragma once
// In-memory harness for the scheme 1 engines: a reader over a sample vector, a writer
// that collects the output, and recorders for every callback. The engines keep
// process-wide state, so the cases of one binary run one after the other.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CodeSchedule.h"
#include "engine/Engine.h"

namespace tonvane::testing {

struct Event {
    EngineEventKind kind = EngineEventKind::Detection;
    std::string text;
    double timeMs = 0.0;
    double value = 0.0;
    std::uint32_t code = 0;
};

struct Session {
    std::vector<Event> reports;
    std::vector<Event> processing;
    std::vector<double> progress;
    std::vector<int> stopRequests;  // every non-zero request the engine made
    int stopAfterQueries = -1;      // answer "stop" from this query on (-1: never)
    int queries = 0;
};

// Deterministic Gaussian noise (Box-Muller over a 64-bit LCG), never exactly zero.
std::vector<float> Noise(std::size_t frames, int channels, std::uint64_t seed, double sigma = 0.1);

struct Scheme1Settings {
    int sampleRate = 48000;
    int frameSize = 2048;
    int payloadBits = 8;
    int crc = 4;
    int bandStartHz = 600;
    int bandEndHz = 13000;
    std::uint32_t key = 12345;
    int minimal = 0;
};

EngineCallbacks MakeCallbacks(Session& session, int payloadBits);
EncoderParameters MakeEncoder(const Scheme1Settings& s, const std::vector<const char*>& codes,
                              ScheduleKind kind, int channels, std::size_t frames);
DecoderParameters MakeDecoder(const Scheme1Settings& s, int channels, std::size_t frames);

// Runs the encoder over input; the output has the input's length on a normal run.
std::vector<float> Encode(const EncoderParameters& parameters, const std::vector<float>& input,
                          Session& session, int payloadBits);
std::vector<float> Encode(const Scheme1Settings& s, const std::vector<float>& input, int channels,
                          const std::vector<const char*>& codes,
                          ScheduleKind kind = ScheduleKind::SingleCode, Session* session = nullptr);
// Runs the detector over input; with chunk > 0 the reader hands out at most chunk samples.
void Detect(const DecoderParameters& parameters, const std::vector<float>& input, Session& session,
            int payloadBits);
Session Detect(const Scheme1Settings& s, const std::vector<float>& input, int channels = 1);

// Kind-0 reports of a detector run.
std::vector<Event> Detections(const Session& session);

}  // namespace tonvane::testing
