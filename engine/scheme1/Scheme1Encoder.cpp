// The scheme 1 encoder: half-overlapping sine-windowed frames, band magnitudes scaled
// up or down by the chips of the current code word, overlap-add resynthesis.
#include <algorithm>
#include <cmath>
#include <locale>
#include <memory>
#include <sstream>

#include "engine/CodeSchedule.h"
#include "engine/scheme1/Scheme1.h"

namespace tonvane {
namespace scheme1 {

// Returns the same function-local static object on every call, so each run reconfigures it
// (StartScheme1Run, the Init calls and the buffer assigns below) before using it.
EncoderScheme1State& EncoderState() {
    static EncoderScheme1State state;
    return state;
}

// An index past the schedule yields code 0, which the encode loop treats as "no code here" and
// steps over in the timed kinds.
u32 ScheduleEntryCode(const CodeSchedule& schedule, std::uint64_t index, int width) {
    if (index >= static_cast<std::uint64_t>(schedule.count)) return 0;
    return CombineCode(static_cast<u32>(schedule.high[index]), schedule.low[index], width);
}

// Advances by one hop per call, e.g. h = 1024 at 48000 Hz adds 21.33 ms. While waiting for the
// start it bypasses until encodingStart is passed. After that it alternates between phase 0
// (marking, lasting encodingDuration) and phase 1 (bypass, lasting encodingFrequency).
void InsertionTimer(const EncoderParameters& p, u32 halfFrame, InsertionTimerState& t, bool& bypass) {
    t.elapsedMs += halfFrame * 1000.0 / p.sampleRate;
    if (t.waitingForStart) {
        if (t.elapsedMs > p.encodingStart) {
            // The overshoot is carried over rather than reset, so phase boundaries do not drift by
            // up to one hop per switch.
            t.elapsedMs -= p.encodingStart;
            t.phase = 0;
            bypass = false;
            t.waitingForStart = false;
        } else {
            bypass = true;
        }
        return;
    }
    const double period = t.phase == 1 ? p.encodingFrequency : p.encodingDuration;
    // At most one phase switch per call, since a call covers one hop.
    if (t.elapsedMs > period) {
        t.elapsedMs -= period;
        t.phase = 1 - t.phase;
    }
    bypass = t.phase == 1;
}

namespace {

// Copies the input to the output unchanged, 4096 values at a time, until a stop is requested or
// the reader returns nothing.
void PassThrough(const EngineCallbacks& cb, const EncoderParameters& p) {
    std::vector<float> block(4096);
    while (!cb.stopQuery(0)) {
        const std::int32_t got = p.sampleReader(block.data(), static_cast<std::int32_t>(block.size()));
        if (got <= 0) break;
        p.sampleWriter(block.data(), got);
    }
}

std::string SkippedMessage(double percent) {
    std::ostringstream text;
    // The classic locale keeps the decimal point a '.' whatever the global locale is.
    text.imbue(std::locale::classic());
    text << percent << "% frames are skipped for encoding";
    return text.str();
}

}  // namespace
}  // namespace scheme1

std::int32_t EncodeWatermarksScheme1(EngineCallbacks cb, EncoderParameters p) {
    using namespace scheme1;
    Scheme1Request request = MakeScheme1Request(cb, p);
    request.alpha = p.watermarkAlpha;
    const Scheme1Settings settings = ValidateScheme1(request);
    if (!settings.ok) {
        // The run cannot work: say why once and hand the audio on unmarked.
        cb.report(cb.context, EngineEventKind::Detection, settings.error.c_str(), 0.0, 0.0, 0);
        PassThrough(cb, p);
        return static_cast<std::int32_t>(EncodeStatus::Refused);
    }

    EncoderScheme1State& s = EncoderState();
    // StartScheme1Run writes randomKey and symbolKey straight into the state through the two
    // pointers.
    StartScheme1Run(s, settings, p.key, p.minimal != 0, &s.randomKey, &s.symbolKey);
    s.sampleRate = static_cast<u32>(p.sampleRate);
    s.bandStartHz = static_cast<u32>(std::max(0, p.bandStartHz));
    s.bandEndHz = static_cast<u32>(std::max(0, p.bandEndHz));
    s.pvalue = 0.0;
    s.decimation = 1;
    const u32 n = s.frameSize, h = s.halfFrame, channels = static_cast<u32>(p.channels);
    // This must be set before InitScheme1Transform, which sizes the sub-frame window and
    // bit-reverse table from it.
    s.subFrameSize = SubFrameSizeFor(n, s.sampleRate);

    // Counts whole two-second windows, e.g. 480000 frames at 48000 Hz gives 5.
    const u32 windowCount = static_cast<u32>(std::floor(p.totalFrames / (2.0 * p.sampleRate)));
    const int width = static_cast<int>(s.totalBits) - 8;
    auto schedule = std::make_unique<CodeSchedule>();
    BuildCodeSchedule(p.codeStrings, p.codeStringCount, windowCount, schedule.get(), p.scheduleKind,
                      cb.codeBase, width);
    const u32 hopCount = p.totalFrames / h;

    InitScheme1Transform(s);
    InitScheme1Codebook(s);
    BuildScheme1Sequences(s);
    s.chips.assign(h, 0);
    s.frameSpectrum.assign(n, Complex{});
    s.inputBlock.assign(std::size_t{n} * channels, 0.0f);
    s.rawFrame.assign(n, 0.0);
    s.magnitude.assign(n, 0.0);
    s.outputFrame.assign(n, 0.0);
    const SubBands subBands = SplitIntoSubBands(s.subFrameSize, s.sampleRate, s.bandStartHz);
    ResampleBinWeights(s.binWeights, h);
    // Hops per two-second window, e.g. 96000 / 1024 = 93.75; it may be fractional, so window
    // indices are floored.
    const double hopsPerWindow = 2.0 * p.sampleRate / h;

    // One hop of interleaved samples; inputBlock holds two hops, which together make one frame of
    // n samples per channel.
    const std::size_t halfBlock = std::size_t{h} * channels;
    // tailBlock keeps the second half of the previous frame's windowed output for overlap-add.
    std::vector<float> headBlock(halfBlock, 0.0f), tailBlock(halfBlock, 0.0f), outBlock(halfBlock, 0.0f);
    std::vector<int> wordChips(h, 0);
    // The word's chips are cached and rebuilt only when the word changes.
    bool haveWordChips = false;
    u32 chipsWord = 0;

    const ScheduleKind kind = static_cast<ScheduleKind>(p.scheduleKind);
    const bool timed = kind == ScheduleKind::InsertionPoints || kind == ScheduleKind::SequenceWithInterval;
    auto entryCode = [&](std::uint64_t index) { return ScheduleEntryCode(*schedule, index, width); };

    std::uint64_t k = 0;
    std::int32_t e = 0;
    // Timed kinds start in bypass until an insertion point comes within range.
    bool bypass = timed;
    bool reportNow = false, shortReadSeen = false;
    InsertionTimerState timer;
    timer.waitingForStart = p.encodingStart != 0;
    std::int32_t lastRead = 0;
    std::uint64_t skippedFrames = 0, channelFrames = 0;
    EncodeStatus status = EncodeStatus::Marked;

    for (;;) {
        // Start time of hop k in ms: k * h * 1000 / sampleRate.
        const double t = static_cast<double>(k) * 1000.0 * h / p.sampleRate;
        const std::uint64_t windowIndex = static_cast<std::uint64_t>(std::floor(k / hopsPerWindow));
        u32 c = 0;
        if (timed) {
            // Entries with code 0, or whose window already lies in the past, are
            // stepped over, so that they never hold back the insertion points after them.
            while (e < schedule->count &&
                   (entryCode(e) == 0 || t > static_cast<double>(schedule->timeMs[e]) + 1000.0))
                ++e;
            const double at = schedule->timeMs[e];
            c = entryCode(e);
            // Marking runs within ±1000 ms of the insertion time, and progress is reported within
            // ±100 ms of it.
            if (c != 0 && at - 1000.0 <= t && t <= at + 1000.0) {
                bypass = false;
                reportNow = at - 100.0 <= t && t <= at + 100.0;
            } else {
                bypass = true;
                reportNow = false;
            }
        } else if (kind == ScheduleKind::SingleCode) {
            c = entryCode(0);
            bypass = false;
        } else if (kind == ScheduleKind::Sequence || kind == ScheduleKind::EventEngine) {
            c = entryCode(windowIndex);
            bypass = false;
        } else {
            c = entryCode(0);
        }
        // The code is shifted up by p.crc bits and its check value is added. CrcRemainder gives 0
        // for widths outside 2 to 9.
        const u32 word = (c << p.crc) + CrcRemainder(c, static_cast<u32>(p.crc));

        if (cb.stopQuery(0)) {
            status = EncodeStatus::Stopped;
            break;
        }

        // The older hop slides down, and the new half is zeroed so that a short read is padded
        // with silence.
        std::copy(s.inputBlock.begin() + halfBlock, s.inputBlock.end(), s.inputBlock.begin());
        std::fill(s.inputBlock.begin() + halfBlock, s.inputBlock.end(), 0.0f);
        const std::int32_t got =
            p.sampleReader(s.inputBlock.data() + halfBlock, static_cast<std::int32_t>(halfBlock));
        // Holds the last nonzero count, which sizes the final partial write.
        if (got != 0) lastRead = got;

        // Runs after the schedule step, so the timer overrides bypass for a single code.
        if (kind == ScheduleKind::SingleCode && p.encodingFrequency != 0) InsertionTimer(p, h, timer, bypass);
        // With k = 0, k - 1 wraps and its u32 value 4294967295 is divisible by 5, so hops 0 and 1
        // both use entry 0 and hop 2 uses entry 1.
        const int sign = s.minimal ? 1 : kSignPattern[static_cast<u32>(k - 1) % 5];

        if (!bypass && (!haveWordChips || chipsWord != word)) {
            CodeToSymbolSequence(s, wordChips, word);
            haveWordChips = true;
            chipsWord = word;
        }
        for (u32 ch = 0; ch < channels; ++ch) {
            for (u32 j = 0; j < n; ++j) {
                s.rawFrame[j] = s.inputBlock[ch + std::size_t{j} * channels];
                s.frameSpectrum[j] = {s.rawFrame[j] * s.frameWindow[j], 0.0};
            }
            bool skip = true;
            if (bypass) {
                // Windowing here and again below gives a squared sine window. Its halves overlap
                // as sin² + cos² = 1, so a bypassed hop is reproduced exactly.
                for (u32 j = 0; j < n; ++j) s.outputFrame[j] = s.frameSpectrum[j].re;
            } else {
                ComplexTransform(s, s.frameSpectrum.data(), n, false);
                // Bins above N/2 mirror the lower half and are never read.
                for (u32 j = 0; j <= h; ++j) {
                    const Complex& x = s.frameSpectrum[j];
                    s.magnitude[j] = std::sqrt(x.re * x.re + x.im * x.im);
                }
                // Every hop flips the whole chip pattern by the same sign.
                for (u32 j = 0; j < h; ++j) s.chips[j] = wordChips[j] * sign;
                // A skipped frame still passes through EmbedSymbols, which leaves magnitudes alone
                // but mirrors the bins and inverts the transform.
                skip = p.transientFilter != 0 &&
                       IsTransientFrame(s, s.rawFrame, subBands, p.transientFilterLimit);
                // Clears the chips within two bins of up to four of the strongest magnitude peaks.
                if (!skip && p.antiReverberationFilter != 0) ApplyAntiReverberationFilter(s, s.chips, s.magnitude);
                EmbedSymbols(s, s.outputFrame, p.watermarkAlpha, s.frameSpectrum, s.chips, skip);
            }
            for (u32 j = 0; j < n; ++j) s.outputFrame[j] *= s.frameWindow[j];
            for (u32 j = 0; j < h; ++j) {
                const std::size_t x = ch + std::size_t{j} * channels;
                headBlock[x] = static_cast<float>(s.outputFrame[j]);
                // Output is this frame's first half plus the previous frame's second half.
                outBlock[x] = headBlock[x] + tailBlock[x];
                tailBlock[x] = static_cast<float>(s.outputFrame[h + j]);
            }
            if (bypass || skip) ++skippedFrames;
            ++channelFrames;
        }

        // Real-time runs have no length, so they report no progress.
        if (p.totalFrames != 0)
            cb.progress(cb.context, std::clamp(static_cast<double>(k) / std::max<u32>(hopCount, 1), 0.0, 1.0));

        // Output lags input by one hop. Hop 0's output covers only the zeroed first half, so it is
        // not written, and after a short read only lastRead values are written.
        if (shortReadSeen)
            p.sampleWriter(outBlock.data(), lastRead);
        else if (k != 0)
            p.sampleWriter(outBlock.data(), static_cast<std::int32_t>(halfBlock));
        // This is set after the write, so the hop that ran short is written in full on the next
        // pass with lastRead values.
        if (got < static_cast<std::int32_t>(halfBlock)) shortReadSeen = true;

        // A report fires when this hop crosses a window boundary, e.g. k = 93 with 93.75 hops per
        // window gives floor(94 / 93.75) = 1 > 0.
        const std::uint64_t windowsDone = static_cast<std::uint64_t>(std::floor((k + 1) / hopsPerWindow));
        const bool trigger = timed ? reportNow : windowsDone > windowIndex;
        if (trigger && p.totalFrames != 0) {
            const std::string text = "Processing window " + std::to_string(windowsDone) + " out of " +
                                     std::to_string(windowCount);
            cb.report(cb.context, EngineEventKind::Detection, text.c_str(), t, 0.0, c);
        }
        ++k;
        // The loop ends after the first empty read, once that hop's output has been written.
        if (got == 0) break;
    }

    // The max keeps the division defined when no frame was processed.
    const double percent = skippedFrames * 100.0 / std::max<std::uint64_t>(channelFrames, 1);
    cb.report(cb.context, EngineEventKind::Detection, SkippedMessage(percent).c_str(), 0.0, 0.0, 0);
    return static_cast<std::int32_t>(status);
}

}  // namespace tonvane
