#pragma once
// Job requests with the engine settings the job tests and benchmarks share, and a
// scratch folder for their files.

#include "service/controller/ProcessingController.h"

#include "engine/CodeSchedule.h"
#include "service/wav/WavFile.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

namespace tonvane::test {

// Paths are UTF-8 in the tests and wide in the requests, as the windows hand them over.
inline std::wstring Wide(const std::string& path) {
    return QString::fromStdString(path).toStdWString();
}

constexpr std::uint32_t kTestKey = 1234;

// The engine settings both kinds of request carry under the same names.
template <typename Request>
void ShareSettings(Request& request, int scheme, std::uint32_t rate, std::uint32_t key) {
    request.scheme = scheme;
    request.key = key;
    request.codeBase = 10;
    request.payload = 8;
    request.frameSize = 2048;
    request.sampleRate = rate;
    request.bandwidthStart = 600;
    request.bandwidthEnd = 13000;
    request.crc = 4;
}

// A file encode of each input into its output with one repeated code.
inline EncodingInfo EncodingRequest(int scheme, const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& outputs, std::uint32_t rate,
                                    const CodeList& codes = {"7"},
                                    std::uint32_t key = kTestKey) {
    EncodingInfo request;
    for (const auto& p : inputs) request.inputs.push_back(Wide(p));
    for (const auto& p : outputs) request.outputs.push_back(Wide(p));
    request.scheduleKinds.assign(inputs.size(), static_cast<int>(ScheduleKind::SingleCode));
    request.codeLists.assign(inputs.size(), codes);
    ShareSettings(request, scheme, rate, key);
    request.watermarkAlpha = 1.5;
    return request;
}

// A decode of a WAV file (isFile) or of an input device.
inline DecodingInfo DecodingRequest(int scheme, const std::string& source, bool isFile,
                                    std::uint32_t rate, std::uint32_t key = kTestKey) {
    DecodingInfo request;
    request.streamId = Wide(source);
    request.isFile = isFile;
    ShareSettings(request, scheme, rate, key);
    request.pvalue = 0.05;  // the built-in settings document's value
    request.syncSecs = isFile ? 0 : 15;
    request.interval = isFile ? 0 : 1000;
    return request;
}

// Writes Gaussian noise (RMS 0.1) as a 16-bit WAV file, one second at a time, so that
// long files need little memory.
inline void WriteNoiseWav(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                          int seconds, std::uint32_t seed = 7) {
    WavFile* out = OpenWavFile(Wide(path), "wb");
    out->formatTag = 1;
    out->channels = channels;
    out->sampleRate = rate;
    out->bitsPerSample = 16;
    out->blockAlign = static_cast<std::uint16_t>(2 * channels);
    out->byteRate = rate * 2 * channels;
    WriteWavHeader(out);
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> second(static_cast<std::size_t>(rate) * channels);
    for (int s = 0; s < seconds; ++s) {
        for (float& v : second) v = noise(gen);
        WriteWavSamples(second.data(), second.size(), out, rate, s + 1 == seconds);
    }
    CloseWavFile(out);
}

// A scratch folder of the process, removed with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : mPath(std::filesystem::temp_directory_path() /
                ("tonvane-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(mPath);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    std::string PathOf(const std::string& file) const { return (mPath / file).string(); }

private:
    std::filesystem::path mPath;
};

// A small file system of its own (a tmpfs of the given size) mounted at a new folder,
// for outputs that fill it; unmounted with the object. Mounting needs root: Works()
// tells whether it could be made.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, std::size_t bytes) : mFolder(folder) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        mMounted = ::mount("tonvane-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mMounted) ::umount2(mFolder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Works() const { return mMounted; }
    std::string PathOf(const std::string& file) const { return mFolder + "/" + file; }

private:
    std::string mFolder;
    bool mMounted = false;
};

// The bytes of a file, or "<unreadable>" when it cannot be opened.
inline std::string FileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tonvane::test
