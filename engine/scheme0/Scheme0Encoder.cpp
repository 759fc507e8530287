// Scheme 0 encoder: frames of 2048 samples per channel that belong to a message go
// through the lapped transform; the bins between 2000 and 7200 Hz are raised or lowered
// by the chip pattern of the current code and the frame is synthesised again.
//
// The synthesised output runs one frame behind its input. While a stretch of marked
// frames is in progress the encoder is "delayed": each write sends the previous frame,
// with the sample count of the read that brought it. A stretch ends (at the end of a
// message without a follow-on, when the schedule runs out, or at the end of the input)
// by writing the unmarked copy of the current frame, so the output always has the
// input's length and every input frame appears once, in place.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/scheme0/Scheme0Engine.h"
#include "engine/scheme0/Scheme0Patterns.h"
#include "engine/scheme0/Scheme0Transforms.h"

namespace tonvane {
namespace {

constexpr int N = kScheme0FrameSize;

struct EncoderState {
    float window[N];
    BandTable table;
    std::vector<float> block, savedBlock;
    float frame[N], cosPart[N], sinPart[N];
    float analysis[2][3 * N / 2];
    float synthesis[2][3 * N / 2];
};

EncoderState& State() {
    static EncoderState state;
    return state;
}

void Report(const EngineCallbacks& cb, const char* text, double timeMs, std::uint32_t code) {
    cb.report(cb.context, EngineEventKind::Detection, text, timeMs, 0.0, code);
}

// Copies the input to the output unchanged: used when the settings make marking
// impossible. Files stop after their frames, live input when the reader runs dry or
// the stop query answers.
void PassThrough(const EngineCallbacks& cb, const EncoderParameters& p) {
    const int samples = p.channels * N;
    std::vector<float> block(static_cast<size_t>(samples));
    const std::uint64_t frames = (static_cast<std::uint64_t>(p.totalFrames) + N - 1) / N;
    for (std::uint64_t i = 0; p.totalFrames == 0 || i < frames; ++i) {
        if (cb.stopQuery(0) != 0) return;
        const std::int32_t got = p.sampleReader(block.data(), samples);
        if (got <= 0 && p.totalFrames == 0) return;
        if (got > 0) p.sampleWriter(block.data(), got);
        if (frames != 0) cb.progress(cb.context, (i + 1.0) / static_cast<double>(frames));
    }
}

}  // namespace

EncoderSettingsVerdict JudgeScheme0EncoderSettings(std::int32_t payloadBits,
                                                   std::int32_t sampleRate, double watermarkAlpha) {
    EncoderSettingsVerdict verdict;
    if (!Scheme0RateUsable(sampleRate, kScheme0MinEncoderRate)) {
        verdict.setting = EncoderSetting::SampleRate;
        verdict.problem = RateOutsideText(sampleRate, kScheme0MinEncoderRate);
        return verdict;
    }
    if (!(watermarkAlpha > kScheme0LeastStrength) || !std::isfinite(watermarkAlpha)) {
        // Below 1 the raise and the lower of every chip swap places, which a detector
        // reads as the complement of the low bits; 1 marks nothing.
        char text[160];
        std::snprintf(text, sizeof text, "the watermark strength %g must be above 1",
                      watermarkAlpha);
        verdict.setting = EncoderSetting::Strength;
        verdict.problem = text;
        verdict.leastStrength = kScheme0LeastStrength;
        return verdict;
    }
    // The chips per message, as Scheme0Chips gives them once the width is set.
    const std::int32_t w = payloadBits - 8;
    if (ChipsPerSymbol(w) * std::min(CodeShift(w), kMaxLowBits) == 0) {
        verdict.setting = EncoderSetting::Payload;
        verdict.problem = "a 4-bit payload carries no data in this scheme";
    }
    return verdict;
}

std::int32_t EncodeWatermarksScheme0(EngineCallbacks callbacks, EncoderParameters parameters) {
    const std::int32_t w = callbacks.payloadBits - 8;
    SetScheme0Width(w);
    const double md = MessageDuration(w);
    const double maxWindows =
        std::ceil(static_cast<double>(parameters.totalFrames) /
                  (static_cast<double>(parameters.sampleRate) * md));
    const std::uint32_t max =
        std::isfinite(maxWindows) && maxWindows >= 0 && maxWindows < 4294967295.0
            ? static_cast<std::uint32_t>(maxWindows) : 0u;
    static CodeSchedule schedule;  // 48 KiB: kept off the job thread's stack
    const std::int32_t count =
        BuildCodeSchedule(parameters.codeStrings, parameters.codeStringCount, max, &schedule,
                          parameters.scheduleKind, callbacks.codeBase, w);

    constexpr auto refused = static_cast<std::int32_t>(EncodeStatus::Refused);
    if (parameters.channels < 1 || parameters.channels > 2) {
        Report(callbacks, "Error: only mono and stereo input can be encoded", 0.0, 0);
        return refused;
    }
    const std::string problem = JudgeScheme0EncoderSettings(
        callbacks.payloadBits, parameters.sampleRate, parameters.watermarkAlpha).problem;
    if (!problem.empty()) {
        const std::string text = "Error: " + problem + "; the audio is passed through unmarked";
        Report(callbacks, text.c_str(), 0.0, 0);
        PassThrough(callbacks, parameters);
        return refused;
    }
    return EncodeScheme0Frames(callbacks, &schedule, count, parameters);
}

std::int32_t EncodeScheme0Frames(EngineCallbacks callbacks, CodeSchedule* schedule,
                                 std::int32_t count, EncoderParameters parameters) {
    EncoderState& st = State();
    const EngineCallbacks& cb = callbacks;
    const EncoderParameters& p = parameters;
    const int channels = p.channels;
    const int samples = channels * N;
    const std::int32_t w = Scheme0Width();
    const double md = MessageDuration(w);
    const double sr = p.sampleRate;
    const double frameDur = N / sr;
    const int K = Scheme0Chips();
    const double chipDur = md / K;
    const bool timed = p.scheduleKind == static_cast<int>(ScheduleKind::InsertionPoints) ||
                       p.scheduleKind == static_cast<int>(ScheduleKind::SequenceWithInterval);
    const bool single = p.scheduleKind == static_cast<int>(ScheduleKind::SingleCode);

    const double fileWindows = std::ceil(static_cast<double>(p.totalFrames) / (md * sr));
    // A single code keeps being marked past the end of its table, so it counts every
    // message of the file.
    const std::int64_t windows = single ? static_cast<std::int64_t>(fileWindows)
                                        : std::min<std::int64_t>(static_cast<std::int64_t>(fileWindows), count);

    std::int32_t* timeMs = schedule->timeMs;
    if (timed && count > 0) {
        for (int i = 0; i < count; ++i)
            timeMs[i] = std::max(0, static_cast<int>(timeMs[i] - md * 1000));
        for (int j = 0; j < count; ++j) {
            const int gap = static_cast<int>(timeMs[j + 1] - timeMs[j] - md * 1000);
            if (static_cast<float>(gap) < 1000 * static_cast<float>(frameDur)) timeMs[j + 1] -= gap;
        }
    }
    const std::int64_t frames = (static_cast<std::int64_t>(p.totalFrames) + N - 1) / N;

    SineWindow(st.window, N);
    BuildBandTable(&st.table, p.sampleRate, 1.0f);
    BuildBandPermutations(p.key);
    auto codeOf = [&](int e) {
        return CombineCode(static_cast<std::uint32_t>(schedule->high[e]), schedule->low[e], w);
    };
    if (count > 0) BuildEncoderPatterns(p.key, schedule->high[0], schedule->low[0], st.table);

    char text[96];
    if (p.totalFrames != 0 && count > 0) {
        const double t = timed ? timeMs[0] / 1000.0 + md : 0.0;
        std::snprintf(text, sizeof text, "Processing window 1 out of %2lld",
                      static_cast<long long>(windows));
        cb.report(cb.context, EngineEventKind::Detection, text, t * 1000, 0.0, codeOf(0));
    }
    const int loBin = static_cast<int>(4000.0 / sr * 2048);
    const int hiBin = static_cast<int>(14400.0 / sr * 2048);
    const float gainUp = static_cast<float>(p.watermarkAlpha);
    const float gainDown = 1 / gainUp;

    st.block.assign(static_cast<size_t>(samples), 0.0f);
    st.savedBlock.assign(static_cast<size_t>(samples), 0.0f);
    std::memset(st.analysis, 0, sizeof st.analysis);
    std::memset(st.synthesis, 0, sizeof st.synthesis);
    float* block = st.block.data();
    float* saved = st.savedBlock.data();

    int entry = 0;
    std::int64_t message = 0;  // messages started, counting wrapped single-code entries
    double messageTime = 0, chipTime = 0;
    int chipIndex = 0;
    bool active = false;
    bool delayed = false;
    std::int32_t prevGot = 0;

    for (std::int64_t frameIndex = 0; p.totalFrames == 0 || frameIndex < frames; ++frameIndex) {
        if (cb.stopQuery(0) != 0) return static_cast<std::int32_t>(EncodeStatus::Stopped);
        std::int32_t got = p.sampleReader(block, samples);
        if (got < 0) got = 0;
        if (got == 0 && p.totalFrames == 0)  // live input has ended
            return static_cast<std::int32_t>(EncodeStatus::Marked);
        if (got < samples) std::fill(block + got, block + samples, 0.0f);

        const double frameStart = static_cast<double>(frameIndex) * N / sr;
        bool marked = false;
        bool nextStarts = false;
        if (timed) {
            const int ms = static_cast<int>(frameStart * 1000);
            const int endMs = static_cast<int>((frameDur + frameStart) * 1000);
            const bool inCurrent = timeMs[entry] <= ms && timeMs[entry + 1] >= ms;
            nextStarts = timeMs[entry + 1] <= endMs && timeMs[entry + 2] >= endMs;
            marked = entry < count && (inCurrent || nextStarts);
            nextStarts = nextStarts && entry + 1 < count;
        } else {
            marked = entry < count;
        }

        if (marked || delayed) {
            std::memcpy(saved, block, sizeof(float) * samples);
            if (marked) active = true;
            const int chip = std::min(chipIndex, K - 1);
            for (int ch = 0; ch < channels; ++ch) {
                for (int i = 0; i < N; ++i) st.frame[i] = block[i * channels + ch];
                McltAnalysis(st.cosPart, st.sinPart, st.frame, st.analysis[ch], st.window, N);
                if (marked && IsStationaryBlock(st.frame) == 1) {
                    for (int b = loBin; b <= hiBin; ++b) {
                        const float g = EncoderPattern[b][chip] == 1.0f ? gainUp : gainDown;
                        st.cosPart[b] *= g;
                        st.sinPart[b] *= g;
                    }
                }
                McltSynthesis(st.cosPart, st.sinPart, st.frame, st.synthesis[ch], st.window, N);
                for (int i = 0; i < N; ++i) block[i * channels + ch] = st.frame[i];
            }
        }

        bool leave = false;
        if (!delayed) {
            if (marked) delayed = true;  // this output is the transform's history
            else if (got > 0) p.sampleWriter(block, got);
        } else if (prevGot > 0) {
            p.sampleWriter(block, prevGot);
        }
        if (delayed && !marked) leave = true;
        prevGot = got;

        double messageNext = messageTime, chipNext = chipTime;
        int advance = 0;
        if (active) {
            messageNext += frameDur;
            chipNext += frameDur;
            while (chipNext > chipDur) {  // more than one chip can pass in a long frame
                chipNext -= chipDur;
                ++advance;
            }
        }
        if (frames != 0) cb.progress(cb.context, (frameIndex + 1.0) / static_cast<double>(frames));

        if (messageNext > md) {
            if (timed) {
                messageTime = 0;
                chipTime = 0;
                active = false;
                if (!nextStarts) leave = true;
            } else {
                messageTime = messageNext - md;
                chipTime = chipNext;
            }
            chipIndex = 0;
            ++entry;
            ++message;
            if (single && entry >= count && count > 0) entry = 0;
            if (entry < count) {
                const double t = timed ? timeMs[entry] / 1000.0 + md : messageTime + message * md;
                if (p.totalFrames != 0 && message < windows) {
                    std::snprintf(text, sizeof text, "Processing window %2lld out of %2lld",
                                  static_cast<long long>(message + 1),
                                  static_cast<long long>(windows));
                    cb.report(cb.context, EngineEventKind::Detection, text, static_cast<double>(static_cast<float>(t) * 1000),
                              0.0, codeOf(entry));
                }
                BuildEncoderPatterns(p.key, schedule->high[entry], schedule->low[entry], st.table);
            } else if (!timed) {
                leave = true;  // the schedule has run out
            }
        } else {
            chipIndex = std::min(chipIndex + advance, K - 1);
            messageTime = messageNext;
            chipTime = chipNext;
        }

        if (frames != 0 && frameIndex == frames - 1) leave = true;
        if (delayed && leave) {
            if (got > 0) p.sampleWriter(saved, got);
            delayed = false;
        }
    }
    return static_cast<std::int32_t>(EncodeStatus::Marked);
}

}  // namespace tonvane
