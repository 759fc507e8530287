// Scheme 0 detector: passes of a few frames each, the winner of every pass kept in a
// ring of three, decisions from their mean z-score, and in live input the
// synchronisation with an event-engine schedule (event code, then timing codes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/scheme0/Scheme0Engine.h"
#include "engine/scheme0/Scheme0Patterns.h"

namespace tonvane {
namespace {

constexpr float kStrong = 7.75f;
constexpr float kTrack = 5.75f;

struct DecisionEntry {
    float score;
    std::int32_t high;
    std::uint32_t low;
};

struct Decisions {
    DecisionEntry ring[3];
    int newest = 0;
    DecisionEntry combined;
};

// A decision whose follow ended, as it is reported.
struct EndedDecision {
    std::uint32_t code;
    std::int32_t high;
    float peak;    // best mean score while it was followed
    double value;  // score of the pass that ended it
    double firstStrong;
    int count;     // shown as "B = %d"
};

// Two decisions on the same high part with other low bits cannot both be right.
bool Contradicts(const EndedDecision& a, const EndedDecision& b) {
    return a.high == b.high && a.code != b.code;
}

void ResetDetectorState(Decisions* d) {
    const DecisionEntry empty{-1000.0f, -1, 0xFFFFFFFFu};
    d->newest = 0;
    for (auto& e : d->ring) e = empty;
    d->combined = empty;
    ClearDetectorCarries();
}

}  // namespace

void DetectWatermarksScheme0(EngineCallbacks callbacks, DecoderParameters parameters) {
    const EngineCallbacks& cb = callbacks;
    const DecoderParameters& p = parameters;
    const bool isFile = p.isFile != 0;
    char text[160];

    const int rate = p.sampleRate;
    if (!Scheme0RateUsable(rate, kScheme0MinDetectorRate)) {
        FormatRateError(text, sizeof text, rate, kScheme0MinDetectorRate, "nothing can be detected");
        cb.report(cb.context, EngineEventKind::Detection, text, 0.0, 0.0, 0);
        if (isFile) cb.progress(cb.context, 1.0);
        return;
    }
    if (p.channels < 1) {
        cb.report(cb.context, EngineEventKind::Detection, "Error: the input has no channels", 0.0, 0.0, 0);
        if (isFile) cb.progress(cb.context, 1.0);
        return;
    }

    const std::int32_t w = cb.payloadBits - 8;
    SetScheme0Width(w);
    const double md = MessageDuration(w);
    const float frameDur = Scheme0FrameDuration(rate);
    const std::int64_t frames = (static_cast<std::int64_t>(p.totalFrames) + 2047) / 2048;
    const int shift = CodeShift(w);
    const std::uint32_t lowMask = shift >= 32 ? 0xFFFFFFFFu : (1u << shift) - 1u;
    const std::uint64_t syncMs = static_cast<std::uint64_t>(p.syncSecs > 0 ? p.syncSecs : 0) * 1000u;
    const std::uint32_t interval = p.interval > 0 ? static_cast<std::uint32_t>(p.interval) : 0u;
    // The lock is lost once more than syncMs of periodic updates passed without a new
    // lock. Without an interval there are no periodic updates; the lock is then lost
    // once syncSecs of input pass without a new lock.
    const int channels = p.channels;
    const std::uint32_t tcStart = p.timingCodeRangeStart, tcStop = p.timingCodeRangeStop;

    BuildBandPermutations(p.key);
    BuildDetectorPatterns(p.key);
    BuildScaledBandWindows(rate);
    const int U = Scheme0FramesPerMessage(w, rate);
    BuildStretchOffsets(U);
    LevelRing ring;
    PrepareDetectorAnalysis(&ring, channels, rate, p.sampleReader);
    Decisions dec;
    ResetDetectorState(&dec);
    std::fputs("\nDetecting watermarks...\n", stdout);
    std::fflush(stdout);
    if (cb.stopQuery(0) != 0) {
        ReleaseDetectorAnalysis(&ring);
        return;
    }
    if (isFile && frames == 0) {  // an empty file: nothing to analyse
        cb.progress(cb.context, 1.0);
        ReleaseDetectorAnalysis(&ring);
        return;
    }

    auto inList1 = [&](std::uint32_t code) {
        return p.codeIdRangeCount <= 0 || IsCodeInList(p.codeIdRange, p.codeIdRangeCount, code);
    };
    auto inList2 = [&](std::uint32_t code) {
        return IsCodeInList(p.codeIdEERange, p.codeIdEERangeCount, code);
    };
    auto inList3 = [&](std::uint32_t code) {
        return IsCodeInList(p.codeIdQuickStartEERange, p.codeIdQuickStartEERangeCount, code);
    };
    auto isTiming = [&](std::uint32_t code) { return tcStart <= code && code <= tcStop; };

    const int fileStep = static_cast<int>(std::floor(md * 0.75 / frameDur));
    int step = isFile ? fileStep : 26;
    // Time is kept as a frame count; seconds are derived from it in double.
    std::int64_t nowFrames = step;
    auto nowSeconds = [&]() { return static_cast<double>(nowFrames) * 2048.0 / rate; };
    const float pendingMarker = -1e20f;
    float holdTimer = static_cast<float>(md * 0.5);
    bool pending = false, tracking = false, silentHold = false;
    double firstStrong = 0;
    int decisionCount = 0;
    bool locked = false;
    std::uint32_t lockedCode = 0;
    bool firstLockPending = true;
    std::uint64_t updates = 0;
    std::uint64_t elapsed = 0;
    std::uint32_t lastTiming = 0;
    int quickStart = 0;
    // A decision that forces the loss of the lock at the next pass: a plain code while
    // locked, or another event code than the locked one.
    bool forceLoss = false;
    bool otherEventPending = false;

    // Reports a decision that ended (files: at once; live: once it is known that no
    // stronger contradicting decision follows it). `sinceMs` is the input read since it
    // ended, by which a lock it makes is already old.
    auto Announce = [&](const EndedDecision& d, std::uint64_t sinceMs) {
        const std::uint32_t code = d.code;
        const double value = d.value;
        const bool inTiming = isTiming(code);
        const bool quick = inList3(code) && firstLockPending;
        quickStart = quick ? 1 : 0;
        std::snprintf(text, sizeof text, "B = %d", d.count);
        EngineEventKind kind = EngineEventKind::Detection;
        double timeMs = d.firstStrong * 1000;
        std::uint32_t evCode = code;
        // Another event code than the one already seen: not reported unless it locks,
        // and a lock it does not renew is lost at the next pass.
        bool otherEvent = false;
        if (isFile || (inList1(code) && !inList2(code) && !inTiming)) {
            if (!isFile && locked) {
                evCode = lockedCode;
                forceLoss = true;
            }
        } else {
            std::uint32_t lc = lockedCode;
            if (inList2(code)) {
                kind = EngineEventKind::SyncUpdate;
                timeMs = 0;
                if (lockedCode == 0) lc = code;
                else if (lockedCode != code) otherEvent = true;
                firstLockPending = false;
            }
            if (quick || (lc != 0 && inTiming)) {
                const int base = quick ? 1 : 2;
                const std::uint32_t tc = quick ? tcStart : code;
                if (quick) cb.report(cb.context, EngineEventKind::SyncUpdate, "", 0.0, value, inList2(code) ? lc : code);
                const double t = md * (base + static_cast<double>(tc - tcStart) * 2) * 1000;
                cb.report(cb.context, EngineEventKind::SyncUpdate, "", t, value, lc);
                kind = locked ? EngineEventKind::SyncRelock : EngineEventKind::SyncLock;
                timeMs = t;
                evCode = lc;
                elapsed = sinceMs;
                locked = true;
                lastTiming = tc;
                updates = 0;
                forceLoss = false;
                otherEvent = false;
            }
            if (otherEvent && locked) otherEventPending = true;
            lockedCode = lc;
        }
        bool emit = true;
        if (!isFile) {
            if (otherEvent)
                emit = inTiming && lockedCode != 0;
            else
                emit = (inList1(code) && !inTiming) || inList2(code) || (inTiming && lockedCode != 0);
        }
        if (emit) cb.report(cb.context, kind, text, timeMs, value, evCode);
    };
    // Live decisions wait this many frames of input before they are announced: a hypothesis
    // about one chip off the message scores with the right high part and, the codewords
    // alternating, most low bits inverted, so a weak decision on that side lobe can end
    // just before the message itself is decided.
    const int K = Scheme0Chips();
    const std::int64_t holdFrames = K > 0 ? static_cast<std::int64_t>(std::ceil(2.0 * U / K)) : 0;
    bool held = false;
    EndedDecision heldDecision{};
    std::int64_t heldFrames = 0;
    std::uint64_t heldReadMs = 0;

    for (;;) {
        // 1. Synchronisation upkeep.
        if (!isFile && locked) {
            if (!silentHold)
                elapsed += static_cast<std::uint32_t>(static_cast<float>(step) * frameDur * 1000.0f);
            const bool expired = interval > 0 ? updates * interval > syncMs : elapsed > syncMs;
            if (forceLoss || otherEventPending || expired) {
                cb.report(cb.context, EngineEventKind::SyncLost, "", 0.0, 0.0, lockedCode);
                firstLockPending = true;
                locked = false;
                lockedCode = 0;
                updates = 0;
                forceLoss = false;
                otherEventPending = false;
            } else if (interval > 0 && elapsed >= interval) {
                elapsed -= interval;
                updates += 1;
                const double t = static_cast<double>(updates) * interval +
                                 md * (static_cast<double>(lastTiming - tcStart) * 2 - quickStart + 2) * 1000;
                cb.report(cb.context, EngineEventKind::SyncUpdate, "", t, 0.0, lockedCode);
            }
        }

        // 2. Analysis.
        AnalyzeDetectorFrames(&ring, step, channels, ring.rowLength, rate, silentHold);
        ring.ringStart = (ring.ringStart + step) % ring.ringLength;

        // 3. Scoring.
        std::int32_t bestStretch = 0, bestScale = 0;
        const std::int32_t best = ScoreHypotheses(&ring, ring.rowLength, &bestStretch, &bestScale);
        const ScoreOutcome outcome = LastScore();
        const float z = outcome.score;
        const std::uint32_t low = outcome.bits & lowMask;
        dec.newest = (dec.newest + 1) % 3;
        dec.ring[dec.newest] = {z, best, low};
        const double now = nowSeconds();

        // 4. Raw report of a strong single pass.
        if (z > kStrong) {
            const std::uint32_t code = CombineCode(static_cast<std::uint32_t>(best), low, w);
            if (inList2(code) || inList1(code) || (isTiming(code) && (lockedCode != 0 || isFile)))
                cb.processingReport(cb.context, EngineEventKind::Detection, "", now * 1000, z, code);
        }

        // 5. Mean of the last three winners.
        const float mean3 = (dec.ring[0].score + dec.ring[1].score + dec.ring[2].score) / 3.0f;

        // 6. Decision state.
        enum class Next { Follow, Quiet, Report, Tail } next;
        if (mean3 > kStrong) {
            if (!isFile) silentHold = true;
            if (firstStrong == 0) firstStrong = now;
            next = Next::Follow;
        } else if (tracking && mean3 > kTrack) {
            next = Next::Follow;
        } else {
            silentHold = false;
            tracking = false;
            next = pending ? Next::Report : Next::Quiet;
        }
        if (next == Next::Follow) {
            const bool same = dec.ring[0].high == dec.ring[1].high && dec.ring[1].high == dec.ring[2].high;
            const DecisionEntry& before = dec.ring[(dec.newest + 2) % 3];
            next = Next::Tail;
            if (pending) {
                tracking = true;
                if (!same) {
                    next = Next::Report;
                } else {
                    if (mean3 > dec.combined.score) dec.combined = {mean3, before.high, before.low};
                    step = 1;
                }
            } else if (!same) {
                tracking = true;
                next = Next::Quiet;
            } else {
                dec.combined = {mean3, before.high, before.low};
                tracking = true;
                pending = true;
                holdTimer = pendingMarker;
                step = 1;
            }
        }
        if (next == Next::Quiet) {
            if (holdTimer < 0) {
                holdTimer = static_cast<float>(p.key != 0 ? md * 0.5 : md * 0.75);
                if (isFile) decisionCount += 1;
                firstStrong = 0;
            } else {
                holdTimer -= frameDur;
            }
            step = 1;
            pending = false;
        } else if (next == Next::Report) {
            const EndedDecision ended{
                CombineCode(static_cast<std::uint32_t>(dec.combined.high), dec.combined.low, w),
                dec.combined.high, dec.combined.score, z, firstStrong, decisionCount};
            if (isFile) {
                Announce(ended, 0);
                step = fileStep;
            } else {
                if (!held) {
                    held = true;
                    heldDecision = ended;
                } else if (Contradicts(heldDecision, ended)) {
                    // A side lobe and the message itself: only the stronger is a detection.
                    Announce(ended.peak > heldDecision.peak ? ended : heldDecision, heldReadMs);
                    held = false;
                } else {
                    Announce(heldDecision, heldReadMs);
                    heldDecision = ended;
                }
                heldFrames = 0;
                heldReadMs = 0;
                step = 1;
            }
            holdTimer = static_cast<float>(md * 0.375);
            decisionCount += 1;
            ResetDetectorState(&dec);
            pending = false;
            firstStrong = 0;
        }
        // A held live decision is announced once no contradicting decision followed it
        // within two chips of input.
        if (held && !silentHold) {
            heldFrames += step;
            heldReadMs += static_cast<std::uint32_t>(static_cast<float>(step) * frameDur * 1000.0f);
        }
        if (held && !pending && heldFrames >= holdFrames) {
            Announce(heldDecision, heldReadMs);
            held = false;
        }

        // 7. Tail.
        // A file shorter than the first pass would otherwise report more than all of it.
        if (isFile)
            cb.progress(cb.context,
                        std::min(1.0, static_cast<double>(nowFrames) / static_cast<double>(frames)));
        if (!silentHold) nowFrames += step;
        if (isFile && nowFrames > frames) {
            const std::uint32_t code =
                CombineCode(static_cast<std::uint32_t>(dec.combined.high), dec.combined.low, w);
            if (pending && mean3 > kStrong && (inList1(code) || inList2(code))) {
                std::snprintf(text, sizeof text, "B = %d", decisionCount);
                cb.report(cb.context, EngineEventKind::Detection, text, nowSeconds() * 1000, mean3, code);
            }
            cb.progress(cb.context, 1.0);
            break;
        }
        if (cb.stopQuery(0) != 0) {
            if (held) Announce(heldDecision, heldReadMs);
            break;
        }
    }
    ReleaseDetectorAnalysis(&ring);
}

}  // namespace tonvane
