#pragma once
// Small helpers shared by the decode and encode jobs.

#include "service/wav/WavFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace tonvane {

// Working sample rates a job accepts.
constexpr std::uint32_t kMaxWorkingRate = 768000;

inline bool UsableWorkingRate(std::uint32_t rate) { return rate > 0 && rate <= kMaxWorkingRate; }

inline std::string WorkingRateProblem(std::uint32_t rate) {
    return "Error: the working sample rate " + std::to_string(rate) + " Hz cannot be used";
}

// The error line for an input that OpenWavFile refused.
inline std::string InputOpenProblem(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "Error: cannot open " + path;
    std::fclose(f);
    return "Error: " + path + " is not a WAV file that can be read";
}

// The error line for an opened input whose format cannot be processed at the working
// rate; empty if it can.
inline std::string InputFormatProblem(const WavFile* input, const std::string& path,
                                      std::uint32_t workingRate) {
    if (input->sampleRate == 0 || input->channels == 0)
        return "Error: " + path + " has no usable sample rate or channel count";
    if (!WavRateSupported(input->sampleRate, workingRate))
        return "Error: " + path + " cannot be converted from " +
               std::to_string(input->sampleRate) + " Hz to " + std::to_string(workingRate) +
               " Hz";
    return {};
}

// Frames of the input at the working rate, clamped to what the engines can count.
inline std::uint32_t FramesAtRate(std::uint64_t frames, std::uint32_t fileRate,
                                  std::uint32_t workingRate) {
    const std::uint64_t scaled = frames * workingRate / fileRate;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(scaled, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace tonvane
