#pragma once
// Inputs and checks of the end-to-end tests: WAV files of music-like audio at the two
// rates users bring (44.1 kHz stereo, 48 kHz mono), a file name beyond ASCII, and the
// reading of the codes and times that the Decoder tab reports for a marked file.

#include "tests/service/WavFixtures.h"

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace tonvane::test {

// A stem beyond ASCII: umlaut, dash, CJK; the encoder window derives the output from it.
inline const std::string kNonAsciiStem = "Chorprobe \u00dcbung \u2013 \u97f3";

// Something like a song: a melody of plucked notes with harmonics over a bass line, a
// soft hi-hat of noise on every beat, and a little room noise. Deterministic for a seed.
// The channels differ (the melody is panned), so a stereo file is not two copies.
inline std::vector<std::int16_t> MusicLike(std::uint32_t rate, std::uint16_t channels,
                                           double seconds, std::uint32_t seed = 1) {
    const double pi = std::acos(-1.0);
    const std::size_t frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::int16_t> out(frames * channels);
    // A pentatonic scale around A4, picked by a small generator; notes of 250 ms.
    const double scale[] = {220.0, 246.9, 277.2, 329.6, 370.0, 440.0, 493.9, 554.4};
    std::uint32_t x = seed * 2654435761u + 97u;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    const double note = 0.25, beat = 0.5;
    double melodyHz = scale[0], bassHz = scale[0] / 2;
    std::size_t noteIndex = static_cast<std::size_t>(-1);
    double phase = 0, bassPhase = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const std::size_t n = static_cast<std::size_t>(t / note);
        if (n != noteIndex) {
            noteIndex = n;
            melodyHz = scale[next() % 8] * (next() % 4 == 0 ? 2.0 : 1.0);
            if (n % 8 == 0) bassHz = scale[next() % 4] / 2;
        }
        const double inNote = t - n * note;
        const double envelope = std::exp(-inNote * 9.0) * (1.0 - std::exp(-inNote * 400.0));
        phase += 2 * pi * melodyHz / rate;
        bassPhase += 2 * pi * bassHz / rate;
        double melody = 0;
        for (int h = 1; h <= 6; ++h) melody += std::sin(h * phase) / (h * h);
        melody *= 0.35 * envelope;
        const double bass = 0.18 * std::sin(bassPhase) + 0.05 * std::sin(2 * bassPhase);
        const double inBeat = std::fmod(t, beat);
        const double hat = (static_cast<double>(next() % 65536) / 32768.0 - 1.0) *
                           (0.06 * std::exp(-inBeat * 40.0) + 0.01);
        for (std::uint16_t c = 0; c < channels; ++c) {
            const double pan = channels == 1 ? 1.0 : (c == 0 ? 1.2 : 0.8);
            const double v = melody * pan + bass + hat;
            const double clipped = std::fmax(-1.0, std::fmin(32767.0 / 32768.0, v));
            out[f * channels + c] = static_cast<std::int16_t>(std::lround(clipped * 32768.0));
        }
    }
    return out;
}

inline void WriteMusicWav(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                          double seconds, std::uint32_t seed = 1) {
    WriteWav16(path, rate, channels, MusicLike(rate, channels, seconds, seed));
}

// One watermark line of the Detected list: its time and its code text.
struct Detection {
    double seconds;
    std::string code;
};

// The detections among Detected lines (as the list or its cache holds them); lines
// without a time and a code (errors) and the synchronisation lines (SYNC, RESYNC and
// DESYNC, with or without a time) are left out.
inline std::vector<Detection> DetectionsIn(const std::vector<std::string>& lines) {
    static const std::regex part("T = ([-+0-9.eE]+)s\tWM = ([^\t]*)\t$");
    std::vector<Detection> found;
    for (const std::string& line : lines) {
        if (line.find("SYNC\t") != std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, part)) found.push_back({std::stod(m[1]), m[2]});
    }
    return found;
}

// Whether code was detected within [from, to] seconds.
inline bool DetectedBetween(const std::vector<Detection>& found, const std::string& code,
                            double from, double to) {
    for (const Detection& d : found)
        if (d.code == code && d.seconds >= from && d.seconds <= to) return true;
    return false;
}

// The detections whose code is not one of codes.
inline std::vector<Detection> OtherThan(const std::vector<Detection>& found,
                                        const std::vector<std::string>& codes) {
    std::vector<Detection> other;
    for (const Detection& d : found) {
        bool known = false;
        for (const std::string& c : codes) known = known || d.code == c;
        if (!known) other.push_back(d);
    }
    return other;
}

}  // namespace tonvane::test
