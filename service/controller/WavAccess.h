#pragma once
// WAV file access for the jobs and pumps. Until the WAV module is part of the build,
// stand-ins with its calls refuse every file, so file jobs end with an error line.

#if __has_include("service/wav/WavFile.h")
#include "service/wav/WavFile.h"
#else
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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

inline WavFile* OpenWavFile(const std::wstring&, const char*) { return nullptr; }
inline int CloseWavFile(WavFile*) { return 0; }
inline int WriteWavHeader(WavFile*) { return -1; }
inline int CopyWavHeader(WavFile*, const WavFile*, std::uint32_t) { return -1; }
inline std::size_t ReadWavSamples(float*, std::size_t, WavFile*, std::uint32_t,
                                  std::size_t = 0) {
    return 0;
}
inline int WriteWavSamples(const float*, std::size_t, WavFile*, std::uint32_t, bool) {
    return -1;
}
inline bool WavRateSupported(std::uint32_t, std::uint32_t) { return false; }

}  // namespace tonvane
#endif
