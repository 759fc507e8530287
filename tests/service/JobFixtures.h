#pragma once
// Job requests with the engine settings the job tests and benchmarks share, and a
// scratch folder for their files.

#include "service/controller/ProcessingController.h"

#include "engine/CodeSchedule.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace tonvane::test {

// Paths are UTF-8 in the tests and wide in the requests, as the windows hand them over.
inline std::wstring Wide(const std::string& path) {
    return QString::fromStdString(path).toStdWString();
}

constexpr std::uint32_t kTestKey = 1234;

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
    request.scheme = scheme;
    request.key = key;
    request.codeBase = 10;
    request.payload = 8;
    request.frameSize = 2048;
    request.sampleRate = rate;
    request.bandwidthStart = 600;
    request.bandwidthEnd = 13000;
    request.crc = 4;
    request.watermarkAlpha = 1.5;
    return request;
}

// A decode of a WAV file (isFile) or of an input device.
inline DecodingInfo DecodingRequest(int scheme, const std::string& source, bool isFile,
                                    std::uint32_t rate, std::uint32_t key = kTestKey) {
    DecodingInfo request;
    request.streamId = Wide(source);
    request.isFile = isFile;
    request.scheme = scheme;
    request.pvalue = 0.001;
    request.key = key;
    request.codeBase = 10;
    request.payload = 8;
    request.frameSize = 2048;
    request.sampleRate = rate;
    request.bandwidthStart = 600;
    request.bandwidthEnd = 13000;
    request.crc = 4;
    request.syncSecs = isFile ? 0 : 15;
    request.interval = isFile ? 0 : 1000;
    return request;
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

}  // namespace tonvane::test
