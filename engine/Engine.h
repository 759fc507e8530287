#pragma once
// The records and callback shapes shared by the four watermark engines and the
// processing service that calls them. An engine call is synchronous: everything it
// needs arrives in the records below, everything it produces leaves through the
// callbacks, on the calling thread and in the order the engine produces it.

#include <cstdint>
#include <string>

namespace tonvane {

// request 0 asks whether the engine must stop (non-zero: stop now); a non-zero
// request tells the service that the engine has finished.
using StopQuery = std::int32_t (*)(std::int32_t request);
// Carried for the jobs; no engine calls it.
using AskUserCallback = std::int32_t (*)(void* context, const char* question);

enum class EngineEventKind : std::int32_t {
    Detection = 0,   // a detection, a decision, or an encoder window message
    SyncUpdate = 1,  // event code seen, periodic repeat, or timing code with its position
    SyncLock = 2,    // synchronisation acquired
    SyncRelock = 3,  // a timing code confirms a lock and sets the timing position
    SyncLost = 4,    // synchronisation lost
};

// text is never null and only valid during the call.
using EngineEventCallback = void (*)(void* context, EngineEventKind kind, const char* text,
                                     double timeMs, double value, std::uint32_t code);
using EngineProgressCallback = void (*)(void* context, double fraction);
// Fills up to count interleaved samples and returns how many it delivered; it blocks
// until samples are there. Fewer than count: the input is ending; 0: nothing more.
using SampleReader = std::int32_t (*)(float* buffer, std::int32_t count);
// Takes count interleaved samples and copies them before it returns.
using SampleWriter = void (*)(const float* buffer, std::int32_t count);

struct EngineCallbacks {
    void* context = nullptr;
    StopQuery stopQuery = nullptr;
    AskUserCallback askUser = nullptr;
    EngineEventCallback report = nullptr;
    EngineProgressCallback progress = nullptr;
    EngineEventCallback processingReport = nullptr;
    std::int32_t payloadBits = 8;  // 4 to 32
    std::int32_t codeBase = 10;    // 10 or 16; read by the encoders only
};

struct DecoderParameters {
    SampleReader sampleReader = nullptr;
    double pvalue = 0.0;
    std::uint32_t totalFrames = 0;  // frames at the working rate; 0 for live input
    std::int32_t channels = 1;
    std::int32_t isFile = 0;
    std::int32_t minimal = 0;
    std::uint32_t key = 0;
    std::uint32_t timingCodeRangeStart = 0;
    std::uint32_t timingCodeRangeStop = 0;
    std::int32_t frameSize = 2048;
    std::int32_t sampleRate = 0;
    std::int32_t decoderFactor = 0;
    std::int32_t bandStartHz = 0;
    std::int32_t bandEndHz = 0;
    std::int32_t syncSecs = 0;
    std::int32_t interval = 0;
    std::int32_t decayTimer = 0;
    std::int32_t crc = 0;
    // Views into vectors owned by the job request; valid for the whole call.
    const std::uint32_t* codeIdRange = nullptr;  // list 1: event codes that are reported
    std::int32_t codeIdRangeCount = 0;
    const std::uint32_t* codeIdEERange = nullptr;  // list 2: event codes that start sync
    std::int32_t codeIdEERangeCount = 0;
    const std::uint32_t* codeIdQuickStartEERange = nullptr;  // list 3: quick-start codes
    std::int32_t codeIdQuickStartEERangeCount = 0;
};

struct EncoderParameters {
    SampleReader sampleReader = nullptr;
    SampleWriter sampleWriter = nullptr;
    const char* const* codeStrings = nullptr;
    std::int32_t codeStringCount = 0;
    std::int32_t channels = 1;
    std::uint32_t totalFrames = 0;  // 0 in real time (no end)
    std::int32_t minimal = 0;
    std::int32_t frameSize = 2048;
    std::int32_t sampleRate = 0;
    std::int32_t bandStartHz = 0;
    std::int32_t bandEndHz = 0;
    std::int32_t crc = 0;
    std::int32_t scheduleKind = 0;
    std::uint32_t key = 0;
    std::int32_t antiReverberationFilter = 0;
    std::int32_t transientFilter = 0;
    double transientFilterLimit = 0.0;
    double watermarkAlpha = 0.0;
    std::int32_t encodingFrequency = 0;  // single-code timer: pause in ms (0 = off)
    std::int32_t encodingDuration = 0;   // single-code timer: marking length in ms
    std::int32_t encodingStart = 0;      // single-code timer: initial delay in ms
};

void DetectWatermarksScheme0(EngineCallbacks callbacks, DecoderParameters parameters);
void DetectWatermarksScheme1(const EngineCallbacks* callbacks, const DecoderParameters* parameters);
std::int32_t EncodeWatermarksScheme0(EngineCallbacks callbacks, EncoderParameters parameters);
std::int32_t EncodeWatermarksScheme1(EngineCallbacks callbacks, EncoderParameters parameters);

// Scheme 1 ("TVT2") runs for the value 1; every other value runs scheme 0 ("TVT1").
inline bool IsScheme1(std::int32_t scheme) { return scheme == 1; }
void RunDetector(std::int32_t scheme, const EngineCallbacks& callbacks,
                 const DecoderParameters& parameters);

// How an encoder run ended; the encoders return it as an integer.
enum class EncodeStatus : std::int32_t {
    Marked = 0,   // the input went through the encoder to its end
    Stopped = 1,  // the stop query ended the run before the input's end
    Refused = 2,  // the settings were refused: one "Error: " line, the audio handed on unmarked
};
EncodeStatus RunEncoder(std::int32_t scheme, const EngineCallbacks& callbacks,
                        const EncoderParameters& parameters);

// The setting an encoder refuses to mark with, so that a window can name it in its words.
enum class EncoderSetting : std::int32_t {
    None = 0,  // the encoder marks
    SampleRate,
    Channels,
    FrameSize,
    Crc,
    Payload,
    Band,
    Strength,
};

struct EncoderSettingsVerdict {
    EncoderSetting setting = EncoderSetting::None;
    // The encoder's own "Error: " line without that prefix and without what it then does
    // with the audio; empty when it marks.
    std::string problem;
    // For a Strength refusal: the strength must be above this value.
    double leastStrength = 0.0;
};

// Whether the encoder of the scheme would mark with these settings, and if not why. The
// input's channel count is judged as channels says. Reads no engine state, so that a
// window can ask while an engine runs. The encoders refuse by this same rule.
EncoderSettingsVerdict JudgeEncoderSettings(std::int32_t scheme, std::int32_t payloadBits,
                                            const EncoderParameters& parameters);
// The problem of JudgeEncoderSettings alone.
std::string EncoderSettingsProblem(std::int32_t scheme, std::int32_t payloadBits,
                                   const EncoderParameters& parameters);

}  // namespace tonvane
