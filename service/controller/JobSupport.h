#pragma once
// Small helpers shared by the decode and encode jobs.

#include "engine/Engine.h"
#include "service/wav/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace tonvane {

// Working sample rates a job accepts.
constexpr std::uint32_t kMaxWorkingRate = 768000;

inline bool UsableWorkingRate(std::uint32_t rate) { return rate > 0 && rate <= kMaxWorkingRate; }

inline std::string WorkingRateProblem(std::uint32_t rate) {
    return "Error: the working sample rate " + std::to_string(rate) + " Hz cannot be used";
}

// The error line for an input that OpenWavFile refused, with the reason it gave.
inline std::string InputOpenProblem(const std::string& path, const WavOpenError& error) {
    return "Error: " + path + " " + WavOpenErrorText(error);
}

// " (reason)" for an errno value, or nothing for 0.
inline std::string Reason(int error) {
    return error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string();
}

// The error line for an output path that names something other than a regular file;
// empty when it names a regular file or nothing yet.
// The file is the name on the file system, shown the name as the lines show it.
inline std::string OutputTargetProblem(const std::string& file, const std::string& shown) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(file), error);
    if (!error && status.type() != fs::file_type::regular)
        return "Error: " + shown + " is not a regular file";
    return {};
}

// The error line for an output whose samples cannot all fit in a WAV file.
inline std::string OutputSizeProblem(const std::string& path) {
    return "Error: " + path + " reached the 4 GiB size limit of a WAV file";
}

// The error lines for an output that could not be created or written, with errno's reason.
inline std::string OutputCreateProblem(const std::string& path, int error) {
    return "Error: cannot create " + path + Reason(error);
}
inline std::string OutputWriteProblem(const std::string& path, int error) {
    return "Error: cannot write " + path + Reason(error);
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

// The error line for an opened input that the encoder of the scheme cannot mark; empty
// if it can. Found before the output is created, so that nothing is written for it.
inline std::string EncoderInputProblem(const WavFile* input, const std::string& path,
                                       std::int32_t scheme) {
    if (!IsScheme1(scheme) && input->channels > 2)
        return "Error: " + path + " has " + std::to_string(input->channels) +
               " channels: only mono and stereo input can be encoded with TVT1";
    return {};
}

// Frames of the input at the working rate, exact up to 2^32 and 2^32 for any longer
// input. Whole seconds and the rest apart, so that no product leaves 64 bits whatever a
// header says.
inline std::uint64_t ScaledFrames(std::uint64_t frames, std::uint32_t fileRate,
                                  std::uint32_t workingRate) {
    constexpr std::uint64_t kBeyond = std::uint64_t{1} << 32;
    const std::uint64_t seconds = frames / fileRate;
    if (seconds >= kBeyond) return kBeyond;
    const std::uint64_t scaled =
        seconds * workingRate + frames % fileRate * workingRate / fileRate;
    return std::min(scaled, kBeyond);
}

// Frames of the input at the working rate, clamped to what the engines can count.
inline std::uint32_t FramesAtRate(std::uint64_t frames, std::uint32_t fileRate,
                                  std::uint32_t workingRate) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        ScaledFrames(frames, fileRate, workingRate), std::numeric_limits<std::uint32_t>::max()));
}

// The error line for an input that lasts longer than the TVT1 engines count, 2^32 - 1
// frames at the working rate (24 h 51 min at 48 kHz): they would stop there, the encoder
// filling the rest with silence. Empty if it does not, and for TVT2, whose engines run to
// the end of their input.
inline std::string InputLengthProblem(const WavFile* input, const std::string& path,
                                      std::int32_t scheme, std::uint32_t workingRate) {
    constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();
    if (IsScheme1(scheme) || input->sampleRate == 0 || workingRate == 0 ||
        ScaledFrames(input->frameCount, input->sampleRate, workingRate) <= kMaxFrames)
        return {};
    const std::uint64_t minutes = kMaxFrames / workingRate / 60;
    return "Error: " + path + " is too long for TVT1: at " + std::to_string(workingRate) +
           " Hz it takes at most " + std::to_string(minutes / 60) + " h " +
           std::to_string(minutes % 60) + " min";
}

// The length of frames at rate in seconds, with the decimals given: "0.57 s".
inline std::string SecondsText(std::uint64_t frames, std::uint32_t rate, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f s", decimals,
                  static_cast<double>(frames) / static_cast<double>(rate));
    return text;
}

// The error line for an input that held less than its header gives when it was opened (an
// interrupted recording or copy); the job goes on with what it holds. Empty when the file
// holds it all, or the header gives no size.
inline std::string InputShortProblem(const WavFile* input, const std::string& path) {
    const std::uint64_t header = WavInputHeaderFrames(input);
    const std::uint64_t held = input->frameCount;
    const std::uint32_t rate = input->sampleRate;
    if (header <= held || rate == 0) return {};
    // Two decimals, more where two would give both lengths the same text (a frame
    // missing); six tell apart a frame of the highest rate a file may have.
    int decimals = 2;
    while (decimals < 6 && SecondsText(held, rate, decimals) == SecondsText(header, rate, decimals))
        ++decimals;
    return "Error: " + path + " holds " + SecondsText(held, rate, decimals) + " of the " +
           SecondsText(header, rate, decimals) + " its header gives; the rest is missing";
}

// The error line for an input whose samples ran to the end of the file (a header that gives
// no size) and that grew while it was read: what was appended was not read. The job has
// gone on with what the file held when it was opened.
inline std::string InputGrewProblem(const WavFile* input, const std::string& path) {
    return "Error: " + path + " grew while it was read: only the " +
           SecondsText(input->frameCount, input->sampleRate, 2) +
           " it held when it was opened were read";
}

// The error line for an input whose file became shorter while it was read.
inline std::string InputEndedEarlyProblem(const std::string& path) {
    return "Error: " + path + " ended early: the file became shorter while it was read";
}

}  // namespace tonvane
