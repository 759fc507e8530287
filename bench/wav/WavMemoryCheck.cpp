// Reads a one-hour 48 kHz stereo 16-bit file at 44.1 kHz and prints the peak
// resident size as the read goes on; it must not grow with the file's length.
// The file is sparse (silence), so it costs no disk space.
#include "service/wav/WavFile.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// getrusage reports the process's peak resident size so far in ru_maxrss (kilobytes on Linux); it
// never falls, so each printed value is a high-water mark.
long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::stol(argv[1]) : 3600;
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("tonvane-wav-hour-" + std::to_string(getpid()) + ".wav")).string();
    const std::wstring wide(p.begin(), p.end());
    tonvane::WavFile* out = tonvane::OpenWavFile(wide, "wb");
    out->formatTag = 1;
    out->channels = 2;
    out->sampleRate = 48000;
    out->bitsPerSample = 16;
    out->blockAlign = 4;
    out->byteRate = 4 * 48000;
    tonvane::WriteWavHeader(out);
    tonvane::CloseWavFile(out);
    // Bytes of sample data: with the default 3600 s, 3600 × 48000 frames × 4 bytes = 691,200,000.
    const std::uint64_t data = static_cast<std::uint64_t>(seconds) * 48000 * 4;
    // Growing the file past its 44-byte header leaves a hole that reads as zero samples without
    // being stored.
    std::filesystem::resize_file(p, 44 + data);
    {
        // Size fields for the sparse data.
        std::FILE* f = std::fopen(p.c_str(), "r+b");
        // Writes v as four little-endian bytes at offset at, overwriting the header's size fields,
        // which were written when the data chunk was empty.
        auto put = [&](long at, std::uint32_t v) {
            unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
            std::fseek(f, at, SEEK_SET);
            std::fwrite(b, 1, 4, f);
        };
        // The RIFF size counts everything after its own 8 bytes: the other 36 header bytes plus
        // the data.
        put(4, static_cast<std::uint32_t>(36 + data));
        put(40, static_cast<std::uint32_t>(data));
        std::fclose(f);
    }

    tonvane::WavFile* in = tonvane::OpenWavFile(wide, "rb");
    if (!in) return 1;
    std::vector<float> dest(524288);
    std::uint64_t frames = 0;
    long nextReport = 0;
    std::printf("peak RSS before reading: %ld KiB\n", PeakKiB());
    // Asks for up to 65536 samples at 44.1 kHz into a 524288-sample buffer; a return of zero ends
    // the loop.
    while (std::size_t n = tonvane::ReadWavSamples(dest.data(), 65536, in, 44100, dest.size())) {
        frames += n / 2;
        if (static_cast<long>(frames / 44100) >= nextReport) {
            std::printf("%6ld s read, peak RSS %ld KiB\n", nextReport, PeakKiB());
            // Reports about six times per run: every 600 s for 3600 s, and every second for runs
            // under 6 s.
            nextReport += seconds / 6 > 0 ? seconds / 6 : 1;
        }
    }
    tonvane::CloseWavFile(in);
    std::filesystem::remove(p);
    std::printf("%llu frames at 44.1 kHz (%.1f s), final peak RSS %ld KiB\n",
                static_cast<unsigned long long>(frames), frames / 44100.0, PeakKiB());
    return 0;
}
