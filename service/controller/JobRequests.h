#pragma once
// The two job requests the windows hand to the processing controller: one decoding
// run (a WAV file or a live input device) and one encoding run (WAV files, or a live
// input routed to an output device or a WAV file). Both are plain value records: a
// copy duplicates the strings and vectors, the context pointer and callbacks are not
// owned. Whoever builds a request says what it addresses (isFile, outputIsDevice);
// the controller never guesses from the file system.

#include "engine/Engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tonvane {

class MainWindow;

// The codes of one encoding tab, read by the code schedule according to the tab's
// schedule kind.
using CodeList = std::vector<std::string>;

struct DecodingInfo {
    std::wstring streamId;  // WAV file path (isFile) or input device name
    bool isFile = false;
    double pvalue = 0.0;
    std::uint32_t key = 0;
    int codeBase = 0;
    std::int32_t minimal = 0;
    std::uint32_t payload = 0;
    std::uint32_t timingCodeRangeStart = 0;
    std::uint32_t timingCodeRangeStop = 0;
    std::uint32_t decoderFactor = 0;
    std::uint32_t frameSize = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bandwidthStart = 0;
    std::uint32_t bandwidthEnd = 0;
    std::uint32_t syncSecs = 0;
    std::uint32_t interval = 0;
    std::uint32_t decayTimer = 0;
    std::uint32_t crc = 0;
    std::vector<std::uint32_t> codeIdRange;
    std::vector<std::uint32_t> codeIdEERange;
    std::vector<std::uint32_t> codeIdQuickStartEERange;
    MainWindow* context = nullptr;
    int scheme = 0;
    EngineEventCallback detectedCallback = nullptr;
    EngineEventCallback processingCallback = nullptr;
    EngineProgressCallback progressCallback = nullptr;
};

struct EncodingInfo {
    std::vector<int> scheduleKinds;
    std::vector<std::wstring> inputs;   // WAV paths, or one input device name (realTime)
    std::vector<std::wstring> outputs;  // WAV paths, or one output device or WAV path
    bool outputIsDevice = false;        // realTime only: outputs[0] names an output device
    std::vector<CodeList> codeLists;
    std::uint32_t key = 0;
    int codeBase = 0;
    int payload = 0;
    std::uint32_t encodingFrequency = 0;
    std::uint32_t encodingDuration = 0;
    std::uint32_t encodingStart = 0;
    std::uint32_t frameSize = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bandwidthStart = 0;
    std::uint32_t bandwidthEnd = 0;
    std::uint32_t crc = 0;
    bool antiReverberationFilter = false;
    bool transientFilter = false;
    bool saveOriginalSampleRate = false;
    bool realTime = false;
    bool minimal = false;
    double transientFilterLimit = 0.0;
    double watermarkAlpha = 0.0;
    MainWindow* context = nullptr;
    int scheme = 0;
    AskUserCallback askUserCallback = nullptr;
    EngineEventCallback reportCallback = nullptr;
    EngineProgressCallback progressCallback = nullptr;
};

// The engines' records as a request's settings fill them: every setting reaches an engine
// through one of these two, in the jobs and in the bench tools alike. What belongs to the
// input (the reader and writer, the length, the channels, whether it is a file) and, for
// an encode, to one item (its codes and schedule kind) is left at its default for the
// caller to set. The decoder's code lists point into the request's vectors, so the
// request must outlive the record.
DecoderParameters DecoderParametersOf(const DecodingInfo& request);
EncoderParameters EncoderParametersOf(const EncodingInfo& request);

}  // namespace tonvane
