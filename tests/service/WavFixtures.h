/*
 * Builds WAV images in a std::string with the PutU16/PutU32 helpers, least significant byte first,
 * and writes each in one go. ReadWav loads a whole file into a string and walks its chunks with
 * GetU16/GetU32 into a WavInfo. Noise gives reproducible samples for WriteWav16 to store. ReadWav
 * fills samples only when the fmt chunk comes before the data chunk.
 */
#pragma once
// Small 16-bit PCM WAV files for the job tests, written and read back byte by byte so
// that the checks do not go through the code under test.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tonvane::test {

// valid turns true only when a data chunk is found; fileSize is set even for a file that is not
// RIFF.
struct WavInfo {
    bool valid = false;
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;
    std::uint64_t fileSize = 0;
    std::vector<std::int16_t> samples;  // 16-bit files only
};

inline void PutU16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
inline void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline std::uint32_t GetU32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Assembles the value from the highest byte down. Bytes 10 00 00 00 give 16.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}
inline std::uint16_t GetU16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

// Writes interleaved 16-bit samples as a canonical 44-byte-header WAV file.
inline void WriteWav16(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                       const std::vector<std::int16_t>& samples,
                       std::uint32_t headerRate = 0) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string s = "RIFF";
    // 36 counts WAVE, the fmt chunk's 8-byte head and 16-byte body, and the data chunk's head:
    // 1000 samples give 2000 data bytes, a RIFF size of 2036 and a 2044-byte file.
    PutU32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    PutU32(s, 16);
    PutU16(s, 1);
    PutU16(s, channels);
    // A nonzero headerRate changes only this field; the byte rate below still comes from rate.
    PutU32(s, headerRate ? headerRate : rate);
    PutU32(s, rate * channels * 2);
    PutU16(s, static_cast<std::uint16_t>(channels * 2));
    PutU16(s, 16);
    s += "data";
    PutU32(s, dataBytes);
    for (std::int16_t v : samples) PutU16(s, static_cast<std::uint16_t>(v));
    std::ofstream(path, std::ios::binary) << s;
}

// Deterministic white noise at about a quarter of full scale.
inline std::vector<std::int16_t> Noise(std::size_t count, std::uint32_t seed = 1) {
    std::vector<std::int16_t> out(count);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& v : out) {
        x = x * 1664525u + 1013904223u;
        // x >> 16 lies in 0 to 65535; divided by 4 and less 8192, it spans -8192 to 8191, a
        // quarter of the 16-bit range.
        v = static_cast<std::int16_t>(static_cast<std::int32_t>(x >> 16) / 4 - 8192);
    }
    return out;
}

// Reads a WAV file with a "fmt " and a "data" chunk in any order of other chunks.
inline WavInfo ReadWav(const std::string& path) {
    WavInfo info;
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), {});
    info.fileSize = s.size();
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        return info;
    info.riffSize = GetU32(s, 4);
    std::size_t at = 12;
    while (at + 8 <= s.size()) {
        const std::string id = s.substr(at, 4);
        const std::uint32_t size = GetU32(s, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= s.size()) {
            info.formatTag = GetU16(s, body);
            info.channels = GetU16(s, body + 2);
            info.sampleRate = GetU32(s, body + 4);
            info.byteRate = GetU32(s, body + 8);
            info.blockAlign = GetU16(s, body + 12);
            info.bitsPerSample = GetU16(s, body + 14);
        } else if (id == "data") {
            info.dataSize = size;
            info.valid = true;
            // Reading stops at the end of the file, so a short file gives fewer samples while
            // dataSize keeps the header's value.
            if (info.bitsPerSample == 16)
                for (std::size_t i = body; i + 1 < s.size() && i + 1 < body + size; i += 2)
                    info.samples.push_back(static_cast<std::int16_t>(GetU16(s, i)));
            return info;
        }
        // Odd chunk sizes are followed by a pad byte: a 3-byte chunk puts the next one at body +
        // 4.
        at = body + size + (size & 1);
    }
    return info;
}

}  // namespace tonvane::test
