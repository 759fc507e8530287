// Helpers for the WAV tests: byte-level file builders and a scratch folder.
#pragma once

#include "service/wav/WavFile.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tonvane::wavtest {

using Bytes = std::vector<unsigned char>;

// Writes the low 16 bits of v in little-endian order, so 0x1234 becomes the bytes 34 12 and higher
// bits are dropped.
inline void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

inline void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Reads four little-endian bytes starting at at; the caller must keep at + 3 inside b. The top
// byte is widened to 32 bits before shifting so the shift by 24 stays unsigned.
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// id must point to at least four characters. The size field records the unpadded body length, and
// a pad byte follows odd bodies, so a 3-byte body takes 8 + 3 + 1 = 12 bytes.
inline void PutChunk(Bytes& b, const char* id, const Bytes& body) {
    b.insert(b.end(), id, id + 4);
    Put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

// A 16-byte "fmt " body.
inline Bytes FmtBody(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
    Bytes f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    // Byte rate is rate × channels × bytes per sample; for example, 44100 Hz stereo 16-bit gives
    // 176400. Bits that are not a multiple of 8 round down, so 12 bits count as one byte.
    Put32(f, rate * channels * (bits / 8));
    Put16(f, channels * (bits / 8));
    Put16(f, bits);
    return f;
}

// The 40-byte extensible "fmt " body with the given sub-format code.
inline Bytes ExtensibleFmtBody(unsigned channels, std::uint32_t rate, unsigned bits, unsigned subFormat) {
    Bytes f = FmtBody(0xFFFE, channels, rate, bits);
    // The 22 counts the bytes after this field (2 + 4 + 4 + 12), which brings the body to 16 + 2 +
    // 22 = 40 bytes.
    Put16(f, 22);
    Put16(f, bits);
    Put32(f, 0);
    Put32(f, subFormat);
    const unsigned char tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 12);
    return f;
}

// RIFF/WAVE around the given chunks (the RIFF size is right).
inline Bytes Riff(const Bytes& chunks) {
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size covers the "WAVE" tag plus the chunks, not the 8-byte RIFF header itself.
    Put32(b, static_cast<std::uint32_t>(chunks.size() + 4));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

inline Bytes SimpleWav(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits, const Bytes& data) {
    Bytes c;
    PutChunk(c, "fmt ", FmtBody(tag, channels, rate, bits));
    PutChunk(c, "data", data);
    return Riff(c);
}

class ScratchDir {
public:
    ScratchDir() {
        // The static counter keeps folders from one process apart, and the pid keeps them apart
        // across processes running at once.
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("tonvane-wav-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        // The error_code overload keeps cleanup failures from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::wstring Wide(const std::wstring& name) const {
        std::string s = path_.string();
        // Each byte is widened to one wchar_t by value, which keeps characters intact only while
        // the folder path is ASCII.
        return std::wstring(s.begin(), s.end()) + L"/" + name;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The scratch folder's path is ASCII; names with other characters are given wide.
inline std::wstring Wide(const std::filesystem::path& p) {
    std::string s = p.string();
    return std::wstring(s.begin(), s.end());
}

inline void WriteBytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                             static_cast<std::streamsize>(b.size()));
}

inline Bytes ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a whole input at `rate` through blocks of `count` samples.
inline std::vector<float> ReadAll(WavFile* in, std::uint32_t rate, std::size_t count = 65536,
                                  std::size_t capacity = 524288) {
    // buf holds capacity floats for each call; only the first n returned values are appended. The
    // loop stops at the first call that returns zero.
    std::vector<float> all, buf(capacity);
    for (;;) {
        std::size_t n = ReadWavSamples(buf.data(), count, in, rate, capacity);
        if (n == 0) break;
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    }
    return all;
}

}  // namespace tonvane::wavtest
