// Voting over the detection records and the synchronisation state of event-engine
// schedules (an event code locks, timing codes set the timing position).
#include <algorithm>
#include <map>

#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {
namespace {
bool Contains(const std::vector<u32>& list, u32 code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}
bool IsTimingCode(const DecoderParameters& p, u32 code) {
    return p.timingCodeRangeStart <= code && code <= p.timingCodeRangeStop;
}
}  // namespace

VoteResult VoteDetections(const DetectorScheme1State& s) {
    if (s.detections.empty()) return {};
    struct Tally {
        u32 code;
        double sum;
        u32 count;
    };
    std::map<u32, Tally> byCode;
    for (const DetectionRecord& r : s.detections) {
        Tally& t = byCode.try_emplace(r.code, Tally{r.code, 0.0, 0}).first->second;
        t.sum += r.weight;
        ++t.count;
    }
    std::vector<Tally> tallies;
    tallies.reserve(byCode.size());
    for (const auto& entry : byCode) tallies.push_back(entry.second);
    // Stable: among equal sums the lowest code comes first.
    std::stable_sort(tallies.begin(), tallies.end(),
                     [](const Tally& a, const Tally& b) { return a.sum > b.sum; });
    return {tallies.front().code, static_cast<double>(tallies.front().count)};
}

bool IsCodeReported(const std::vector<u32>& list2, const DecoderParameters& p, u32 code,
                    const std::vector<u32>& list1) {
    if (IsTimingCode(p, code)) return false;
    if (list1.empty() || Contains(list1, code)) return true;
    return Contains(list2, code);
}

void TrackSync(SyncState& y, DetectorScheme1State& s, const EngineCallbacks& cb, std::uint64_t position,
               const std::vector<u32>& list1, const std::vector<u32>& list2, const DecoderParameters& p) {
    const double now = static_cast<double>(position) / p.sampleRate * 1000.0;
    std::deque<DetectionRecord>& records = s.detections;
    while (!records.empty() && s.decayTimer != 0 && now - records.front().timeMs > s.decayTimer)
        records.pop_front();

    const std::size_t h = (s.totalBits >> 3) + (s.minimal ? 3u : 2u) - (static_cast<u32>(p.crc) >> 2);
    bool won = false;
    if (records.size() > h + 1) {
        // Only a vote taken in this call can win; the stored one is kept for its count.
        y.vote = VoteDetections(s);
        won = y.vote.count > h;
    }
    if (won) {
        u32 code = y.vote.code;
        EngineEventKind kind = EngineEventKind::Detection;
        double time = now;
        if (p.isFile == 0) {
            const bool inTiming = IsTimingCode(p, code);
            if (inTiming && y.locked) {
                if (y.timingPending) {
                    y.elapsed = 0.0;
                    y.sinceUpdate = 0.0;
                    y.baseTime = (static_cast<double>(code) - p.timingCodeRangeStart) * 4000.0 + 3500.0;
                }
                kind = y.timingPending ? EngineEventKind::SyncRelock : EngineEventKind::SyncUpdate;
                y.timingPending = false;
                code = y.lockedCode;
                time = y.baseTime + y.elapsed;
            } else if (Contains(list2, code) || (y.locked && !inTiming)) {
                y.timingPending = true;
                time = y.baseTime + y.elapsed;
                if (y.lockedCode == 0) {
                    y.lockedCode = code;
                } else if (y.lockedCode != code) {
                    y.elapsed = p.syncSecs * 1000.0 + 1.0;  // lost below, in this call
                    code = y.lockedCode;
                }
                kind = y.locked ? EngineEventKind::SyncUpdate : EngineEventKind::SyncLock;
                y.locked = true;
            }
        }
        if (IsCodeReported(list2, p, code, list1)) cb.report(cb.context, kind, "", time, y.vote.count, code);
        records.clear();
    } else if (y.locked && y.sinceUpdate >= p.interval) {
        y.sinceUpdate -= p.interval;
        cb.report(cb.context, EngineEventKind::SyncUpdate, "", y.baseTime + y.elapsed, y.vote.count, y.lockedCode);
    }

    if (y.locked && y.elapsed > p.syncSecs * 1000.0) {
        // The loss names the event code that held the lock.
        cb.report(cb.context, EngineEventKind::SyncLost, "", y.baseTime + y.elapsed, y.vote.count, y.lockedCode);
        y.locked = false;
        y.timingPending = false;
        y.baseTime = 0.0;
        y.lockedCode = 0;
        y.elapsed = 0.0;
        y.sinceUpdate = 0.0;
    }
    if (y.locked) {
        const double step = static_cast<double>(s.blockSize) / p.sampleRate * 1000.0;
        y.elapsed += step;
        y.sinceUpdate += step;
    }
}

}  // namespace tonvane::scheme1
