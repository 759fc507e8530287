#pragma once
// WAV file access for the jobs and pumps. Until the WAV module is part of the build,
// stand-ins with its calls refuse every file, so file jobs end with an error line.

#if __has_include("service/wav/WavFile.h")
#include "service/wav/WavFile.h"
#else
#include <cstdint>
#include <cstdio>

namespace tonvane {

struct WavFile {
    std::FILE* file = nullptr;
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t frameCount = 0;
};

inline WavFile* OpenWavFile(const char*, const char*) { return nullptr; }
inline int CloseWavFile(WavFile*) { return 0; }
inline int WriteWavHeader(WavFile*) { return 0; }
inline void CopyWavHeader(WavFile*, WavFile*, int) {}
inline int ReadWavSamples(float*, int, WavFile*, int) { return 0; }
inline void WriteWavSamples(const float*, int, WavFile*, int, bool) {}

}  // namespace tonvane
#endif
