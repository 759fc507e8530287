// Entry points of the WAV module for its own tests and the fuzzer; the jobs use WavFile.h.
#pragma once

#include "service/wav/WavFile.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace tonvane {
namespace wavdetail {

// Opens an input from an already open, seekable stream (for example one made by
// fmemopen) and takes ownership of it: it is closed on failure or by CloseWavFile.
WavFile* OpenWavStream(std::FILE* stream);

// Lowers the largest RIFF size an output may reach (normally 0xFFFFFFFF), so the
// size limit can be exercised without writing gigabytes.
void SetWavSizeLimit(WavFile* output, std::uint64_t riffSizeLimit);

// Largest number of bytes of the input's pre-data chunks kept for CopyWavHeader.
constexpr std::size_t kSavedHeaderCap = 16u << 20;

}  // namespace wavdetail
}  // namespace tonvane
