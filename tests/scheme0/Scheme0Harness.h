#pragma once
// In-memory sample callbacks and event recording for running the scheme 0 engines on
// synthetic signals. The engines keep process-wide state, so one run at a time.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace scheme0test {

struct Event {
    tonvane::EngineEventKind kind;
    std::string text;
    double timeMs;
    double value;
    std::uint32_t code;
};

struct Harness {
    std::vector<float> input;
    size_t readPos = 0;
    int reads = 0;
    std::vector<float> output;
    std::vector<Event> events, raw;
    std::vector<double> progress;
    // Live runs: how many reads return 0 before the stop query answers.
    int emptyReadsBeforeStop = 1;
    int emptyReads = 0;
};

Harness& H();
void Reset(std::vector<float> input);

std::vector<float> Noise(double seconds, int rate, int channels, std::uint32_t seed,
                         float rms = 0.1f);

tonvane::EngineCallbacks Callbacks(int payloadBits, int codeBase = 10);
tonvane::EncoderParameters EncoderFor(const std::vector<const char*>& codes, int kind,
                                      int rate, int channels, std::uint32_t key,
                                      double alpha = 1.5);
tonvane::DecoderParameters FileDecoderFor(int rate, int channels, std::uint32_t key);

// Encodes input with the given settings; returns the output.
std::vector<float> Encode(const std::vector<float>& input, int payloadBits,
                          tonvane::EncoderParameters parameters, int codeBase = 10);
// Decodes a file; returns the kind 0 decisions.
std::vector<Event> DecodeFile(const std::vector<float>& input, int payloadBits,
                              tonvane::DecoderParameters parameters);

}  // namespace scheme0test
