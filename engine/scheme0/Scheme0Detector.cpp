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
    // The decision followed: its best mean of three, its high part, and the low bits of
    // the strongest single pass among those its means were taken of.
    DecisionEntry combined;
    float strongest;  // that pass's score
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
    d->strongest = empty.score;
    ClearDetectorCarries();
}

// Where the live detector stands with an event-engine schedule.
struct Synchronisation {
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
};

// A live decision that ended but waits for the input after it: a hypothesis about one
// chip off the message scores with the right high part and, the codewords alternating,
// most low bits inverted, so a weak decision on that side lobe can end just before the
// message itself is decided.
struct LiveHold {
    std::int64_t frames = 0;  // input frames to wait, two chips
    bool held = false;
    EndedDecision decision{};
    std::int64_t heldFrames = 0;
    std::uint64_t readMs = 0;  // input read since it ended
};

// What a pass's decision state leads to.
enum class Next { Follow, Quiet, Report, Tail };

// One run of the detector: the settings derived from the parameters, the tables and the
// ring, and the state its passes carry from one to the next.
class DetectorRun {
public:
    DetectorRun(const EngineCallbacks& callbacks, const DecoderParameters& parameters)
        : cb(callbacks),
          p(parameters),
          isFile(parameters.isFile != 0),
          rate(parameters.sampleRate),
          w(callbacks.payloadBits - 8) {}

    // Refuses a working rate or channel count nothing can be detected at, with one line.
    bool Refused() {
        if (!Scheme0RateUsable(rate, kScheme0MinDetectorRate)) {
            FormatRateError(text, sizeof text, rate, kScheme0MinDetectorRate, "nothing can be detected");
            cb.report(cb.context, EngineEventKind::Detection, text, 0.0, 0.0, 0);
        } else if (p.channels < 1) {
            cb.report(cb.context, EngineEventKind::Detection, "Error: the input has no channels", 0.0, 0.0, 0);
        } else {
            return false;
        }
        if (isFile) cb.progress(cb.context, 1.0);
        return true;
    }

    // Derives the run's settings, builds the tables and the ring; false when there is
    // nothing to analyse (a stop at once, an empty file).
    bool Prepare() {
        SetScheme0Width(w);
        md = MessageDuration(w);
        frameDur = Scheme0FrameDuration(rate);
        frames = (static_cast<std::int64_t>(p.totalFrames) + 2047) / 2048;
        const int shift = CodeShift(w);
        lowMask = shift >= 32 ? 0xFFFFFFFFu : (1u << shift) - 1u;
        syncMs = static_cast<std::uint64_t>(p.syncSecs > 0 ? p.syncSecs : 0) * 1000u;
        // The lock is lost once more than syncMs of periodic updates passed without a new
        // lock. Without an interval there are no periodic updates; the lock is then lost
        // once syncSecs of input pass without a new lock.
        interval = p.interval > 0 ? static_cast<std::uint32_t>(p.interval) : 0u;
        channels = p.channels;
        tcStart = p.timingCodeRangeStart;
        tcStop = p.timingCodeRangeStop;

        BuildBandPermutations(p.key);
        BuildDetectorPatterns(p.key);
        BuildScaledBandWindows(rate);
        U = Scheme0FramesPerMessage(w, rate);
        BuildStretchOffsets(U);
        PrepareDetectorAnalysis(&ring, channels, rate, p.sampleReader);
        prepared = true;
        ResetDetectorState(&dec);
        std::fputs("\nDetecting watermarks...\n", stdout);
        std::fflush(stdout);
        if (cb.stopQuery(0) != 0) return false;
        if (isFile && frames == 0) {  // an empty file: nothing to analyse
            cb.progress(cb.context, 1.0);
            return false;
        }

        fileStep = static_cast<int>(std::floor(md * 0.75 / frameDur));
        step = isFile ? fileStep : 26;
        nowFrames = step;
        holdTimer = static_cast<float>(md * 0.5);
        // Live decisions wait two chips of input before they are announced.
        const int K = Scheme0Chips();
        hold.frames = K > 0 ? static_cast<std::int64_t>(std::ceil(2.0 * U / K)) : 0;
        return true;
    }

    ~DetectorRun() {
        if (prepared) ReleaseDetectorAnalysis(&ring);
    }

    void Run() {
        for (;;) {
            if (!isFile && sync.locked) KeepSynchronisation();
            const DecisionEntry pass = ScorePass();
            const float mean3 = (dec.ring[0].score + dec.ring[1].score + dec.ring[2].score) / 3.0f;
            Decide(mean3, pass.score);
            KeepLiveHold();
            if (EndOfPass()) return;
        }
    }

private:
    bool InList1(std::uint32_t code) const {
        return p.codeIdRangeCount <= 0 || IsCodeInList(p.codeIdRange, p.codeIdRangeCount, code);
    }
    bool InList2(std::uint32_t code) const {
        return IsCodeInList(p.codeIdEERange, p.codeIdEERangeCount, code);
    }
    bool InList3(std::uint32_t code) const {
        return IsCodeInList(p.codeIdQuickStartEERange, p.codeIdQuickStartEERangeCount, code);
    }
    bool IsTiming(std::uint32_t code) const { return tcStart <= code && code <= tcStop; }

    // Time is kept as a frame count; seconds are derived from it in double.
    double NowSeconds() const { return static_cast<double>(nowFrames) * 2048.0 / rate; }

    // The input time a pass of `frames` frames reads, in whole milliseconds.
    std::uint32_t ReadMs(int frameCount) const {
        return static_cast<std::uint32_t>(static_cast<float>(frameCount) * frameDur * 1000.0f);
    }

    // Periodic updates of a lock, and its loss.
    void KeepSynchronisation() {
        if (!silentHold) sync.elapsed += ReadMs(step);
        const bool expired = interval > 0 ? sync.updates * interval > syncMs : sync.elapsed > syncMs;
        if (sync.forceLoss || sync.otherEventPending || expired) {
            cb.report(cb.context, EngineEventKind::SyncLost, "", 0.0, 0.0, sync.lockedCode);
            sync.firstLockPending = true;
            sync.locked = false;
            sync.lockedCode = 0;
            sync.updates = 0;
            sync.forceLoss = false;
            sync.otherEventPending = false;
        } else if (interval > 0 && sync.elapsed >= interval) {
            sync.elapsed -= interval;
            sync.updates += 1;
            const double t = static_cast<double>(sync.updates) * interval +
                             md * (static_cast<double>(sync.lastTiming - tcStart) * 2 - sync.quickStart + 2) * 1000;
            cb.report(cb.context, EngineEventKind::SyncUpdate, "", t, 0.0, sync.lockedCode);
        }
    }

    // Analyses the pass's frames, scores the hypotheses and keeps the winner as the
    // newest of the three; a strong winner is reported raw.
    DecisionEntry ScorePass() {
        AnalyzeDetectorFrames(&ring, step, channels, ring.rowLength, rate, silentHold || pastEnd);
        ring.ringStart = (ring.ringStart + step) % ring.ringLength;

        std::int32_t bestStretch = 0, bestScale = 0;
        const std::int32_t best = ScoreHypotheses(&ring, ring.rowLength, &bestStretch, &bestScale);
        const ScoreOutcome outcome = LastScore();
        const DecisionEntry pass{outcome.score, best, outcome.bits & lowMask};
        dec.newest = (dec.newest + 1) % 3;
        dec.ring[dec.newest] = pass;
        now = NowSeconds();

        if (pass.score > kStrong) {
            const std::uint32_t code = CombineCode(static_cast<std::uint32_t>(best), pass.low, w);
            if (InList2(code) || InList1(code) || (IsTiming(code) && (sync.lockedCode != 0 || isFile)))
                cb.processingReport(cb.context, EngineEventKind::Detection, "", now * 1000, pass.score, code);
        }
        return pass;
    }

    // Starts, follows or ends a decision on the pass's mean score.
    void Decide(float mean3, float z) {
        Next next;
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
        if (next == Next::Follow) next = Follow(mean3);
        if (next == Next::Quiet) {
            Quiet();
        } else if (next == Next::Report) {
            EndDecision(z);
        }
    }

    // A strong or still tracked mean: starts a decision on three passes of one high part,
    // or keeps the best mean of the one followed; a change of high part ends it.
    Next Follow(float mean3) {
        const bool same = dec.ring[0].high == dec.ring[1].high && dec.ring[1].high == dec.ring[2].high;
        tracking = true;
        if (pending) {
            if (!same) return Next::Report;
            if (mean3 > dec.combined.score) dec.combined.score = mean3;
            KeepStrongestBits(dec.ring[dec.newest]);
            step = 1;
        } else if (!same) {
            return Next::Quiet;
        } else {
            dec.combined = dec.ring[dec.newest];
            dec.combined.score = mean3;
            for (int k = 1; k <= 3; ++k) KeepStrongestBits(dec.ring[(dec.newest + k) % 3]);
            pending = true;
            holdTimer = kPendingMarker;
            step = 1;
        }
        return Next::Tail;
    }

    // A decision's low bits are those of its strongest pass. A mean of three can pass the
    // threshold with a weak pass among them, whose bits are the least sure; and where a
    // side lobe of the message (one chip off, most low bits inverted) runs into the
    // message itself, the passes on the message are the strongest.
    void KeepStrongestBits(const DecisionEntry& pass) {
        if (pass.score > dec.strongest) {
            dec.strongest = pass.score;
            dec.combined.low = pass.low;
        }
    }

    // No decision: the quiet-period timer runs, or starts once a decision has ended.
    void Quiet() {
        if (holdTimer < 0) {
            holdTimer = static_cast<float>(p.key != 0 ? md * 0.5 : md * 0.75);
            if (isFile) decisionCount += 1;
            firstStrong = 0;
        } else {
            holdTimer -= frameDur;
        }
        step = 1;
        pending = false;
    }

    // The followed decision ends with this pass's score: files report it at once (one
    // that ends after the file's end only when its code is in list 1 or 2), live input
    // holds it first.
    void EndDecision(float z) {
        const EndedDecision ended{
            CombineCode(static_cast<std::uint32_t>(dec.combined.high), dec.combined.low, w),
            dec.combined.high, dec.combined.score, z, firstStrong, decisionCount};
        if (isFile) {
            if (!pastEnd || InList1(ended.code) || InList2(ended.code)) Announce(ended, 0);
            step = fileStep;
        } else {
            Hold(ended);
            step = 1;
        }
        holdTimer = static_cast<float>(md * 0.375);
        decisionCount += 1;
        ResetDetectorState(&dec);
        pending = false;
        firstStrong = 0;
    }

    // A live decision is held; one held before it is announced now, unless the two
    // contradict each other: a side lobe and the message itself, of which only the
    // stronger is a detection.
    void Hold(const EndedDecision& ended) {
        if (!hold.held) {
            hold.held = true;
            hold.decision = ended;
        } else if (Contradicts(hold.decision, ended)) {
            Announce(ended.peak > hold.decision.peak ? ended : hold.decision, hold.readMs);
            hold.held = false;
        } else {
            Announce(hold.decision, hold.readMs);
            hold.decision = ended;
        }
        hold.heldFrames = 0;
        hold.readMs = 0;
    }

    // A held live decision is announced once no contradicting decision followed it
    // within two chips of input.
    void KeepLiveHold() {
        if (hold.held && !silentHold) {
            hold.heldFrames += step;
            hold.readMs += ReadMs(step);
        }
        if (hold.held && !pending && hold.heldFrames >= hold.frames) {
            Announce(hold.decision, hold.readMs);
            hold.held = false;
        }
    }

    // Reports a decision that ended (files: at once; live: once it is known that no
    // stronger contradicting decision follows it). `sinceMs` is the input read since it
    // ended, by which a lock it makes is already old.
    void Announce(const EndedDecision& d, std::uint64_t sinceMs) {
        const std::uint32_t code = d.code;
        const bool inTiming = IsTiming(code);
        const bool quick = InList3(code) && sync.firstLockPending;
        sync.quickStart = quick ? 1 : 0;
        std::snprintf(text, sizeof text, "B = %d", d.count);
        ReportedEvent event{EngineEventKind::Detection, d.firstStrong * 1000, code};
        // Another event code than the one already seen: not reported unless it locks,
        // and a lock it does not renew is lost at the next pass.
        bool otherEvent = false;
        if (isFile || (InList1(code) && !InList2(code) && !inTiming)) {
            if (!isFile && sync.locked) {
                event.code = sync.lockedCode;
                sync.forceLoss = true;
            }
        } else {
            otherEvent = Synchronise(d, sinceMs, quick, event);
        }
        bool emit = true;
        if (!isFile) {
            if (otherEvent)
                emit = inTiming && sync.lockedCode != 0;
            else
                emit = (InList1(code) && !inTiming) || InList2(code) || (inTiming && sync.lockedCode != 0);
        }
        if (emit) cb.report(cb.context, event.kind, text, event.timeMs, d.value, event.code);
    }

    // The event a decision is reported as.
    struct ReportedEvent {
        EngineEventKind kind;
        double timeMs;
        std::uint32_t code;
    };

    // A live decision of an event code or a timing code: the event code seen, a lock
    // (with its timing position) or a relock. Returns whether it is another event code
    // than the one already seen and does not lock.
    bool Synchronise(const EndedDecision& d, std::uint64_t sinceMs, bool quick, ReportedEvent& event) {
        const std::uint32_t code = d.code;
        const double value = d.value;
        const bool inTiming = IsTiming(code);
        bool otherEvent = false;
        std::uint32_t lc = sync.lockedCode;
        if (InList2(code)) {
            event.kind = EngineEventKind::SyncUpdate;
            event.timeMs = 0;
            if (sync.lockedCode == 0) lc = code;
            else if (sync.lockedCode != code) otherEvent = true;
            sync.firstLockPending = false;
        }
        if (quick || (lc != 0 && inTiming)) {
            const int base = quick ? 1 : 2;
            const std::uint32_t tc = quick ? tcStart : code;
            if (quick) cb.report(cb.context, EngineEventKind::SyncUpdate, "", 0.0, value, InList2(code) ? lc : code);
            const double t = md * (base + static_cast<double>(tc - tcStart) * 2) * 1000;
            cb.report(cb.context, EngineEventKind::SyncUpdate, "", t, value, lc);
            event.kind = sync.locked ? EngineEventKind::SyncRelock : EngineEventKind::SyncLock;
            event.timeMs = t;
            event.code = lc;
            sync.elapsed = sinceMs;
            sync.locked = true;
            sync.lastTiming = tc;
            sync.updates = 0;
            sync.forceLoss = false;
            otherEvent = false;
        }
        if (otherEvent && sync.locked) sync.otherEventPending = true;
        sync.lockedCode = lc;
        return otherEvent;
    }

    // Progress and the clock; true when the run ends: at the end of a file (once no
    // decision is followed) or at a stop (with the held live decision).
    bool EndOfPass() {
        // A file shorter than the first pass would otherwise report more than all of it.
        if (isFile && !pastEnd)
            cb.progress(cb.context,
                        std::min(1.0, static_cast<double>(nowFrames) / static_cast<double>(frames)));
        if (!silentHold && !pastEnd) nowFrames += step;
        if (isFile && nowFrames > frames) {
            // A decision still followed where the file ends is followed on over silence, its
            // clock at the end, until it ends as any other: a file that ends a little after
            // a message can leave off on the message's side lobe (one chip off, most low
            // bits inverted), just before the passes on the message itself.
            if (pending) {
                pastEnd = true;
            } else {
                cb.progress(cb.context, 1.0);
                return true;
            }
        }
        if (cb.stopQuery(0) != 0) {
            if (hold.held) Announce(hold.decision, hold.readMs);
            return true;
        }
        return false;
    }

    static constexpr float kPendingMarker = -1e20f;

    const EngineCallbacks& cb;
    const DecoderParameters& p;
    const bool isFile;
    const int rate;
    const std::int32_t w;
    char text[160];

    // Settings of the run.
    double md = 0;
    float frameDur = 0;
    std::int64_t frames = 0;
    std::uint32_t lowMask = 0;
    std::uint64_t syncMs = 0;
    std::uint32_t interval = 0;
    int channels = 0;
    std::uint32_t tcStart = 0, tcStop = 0;
    int U = 0;
    int fileStep = 0;

    LevelRing ring;
    bool prepared = false;
    Decisions dec;

    // Pass state.
    int step = 0;
    std::int64_t nowFrames = 0;
    double now = 0;
    float holdTimer = 0;
    bool pending = false, tracking = false, silentHold = false;
    bool pastEnd = false;  // files: the passes analyse silence after the end
    double firstStrong = 0;
    int decisionCount = 0;
    Synchronisation sync;
    LiveHold hold;
};

}  // namespace

void DetectWatermarksScheme0(EngineCallbacks callbacks, DecoderParameters parameters) {
    DetectorRun run(callbacks, parameters);
    if (run.Refused()) return;
    if (run.Prepare()) run.Run();
}

}  // namespace tonvane
