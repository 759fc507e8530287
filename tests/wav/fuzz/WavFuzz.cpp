// libFuzzer target: opens a WAV from bytes, reads it whole at a working rate
// and writes it back through a copied header.
#include "service/wav/WavFile.h"
#include "service/wav/WavFileDetail.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kRates[] = {8000, 16000, 44100, 48000, 96000};
constexpr std::size_t kCapacities[] = {524288, 65536, 1001};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonvane;
    if (size == 0) return 0;
    std::vector<unsigned char> copy(data, data + size);
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    WavFile* in = wavdetail::OpenWavStream(stream);
    if (!in) return 0;
    // The input's length picks the working rate and the destination's size.
    const std::uint32_t rate = kRates[size % 5];
    const std::size_t capacity = kCapacities[size % 3];
    static std::vector<float> dest(524288 + 16);
    const float guard = 1234.5f;
    for (std::size_t i = capacity; i < capacity + 16; ++i) dest[i] = guard;

    WavFile* out = OpenWavFile(std::string("/dev/null"), "wb");
    if (out && CopyWavHeader(out, in, rate) != 0) {
        CloseWavFile(out);
        out = nullptr;
    }
    for (int calls = 0; calls < 100000; ++calls) {
        std::size_t n = ReadWavSamples(dest.data(), 65536, in, rate, capacity);
        if (n > capacity || n % in->channels != 0) __builtin_trap();
        for (std::size_t i = capacity; i < capacity + 16; ++i) {
            if (dest[i] != guard) __builtin_trap();
        }
        if (out) WriteWavSamples(dest.data(), n, out, rate, n == 0);
        if (n == 0) break;
    }
    CloseWavFile(out);
    CloseWavFile(in);
    return 0;
}
