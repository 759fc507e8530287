// The live detector following an event-engine schedule: lock, periodic updates,
// relock, loss, and plain decisions after the loss.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "Scheme0Harness.h"

using namespace tonvane;
using namespace scheme0test;

namespace {

std::vector<float> Concat(std::vector<std::vector<float>> parts) {
    std::vector<float> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Event code 7 with timing codes 100 and 101 (18 s), 13 s of unmarked noise, then two
// messages of the plain code 42.
const std::vector<float>& LiveInput() {
    static const std::vector<float> input = [] {
        const auto ee = Encode(Noise(18.2, 44100, 1, 21), 8, EncoderFor({"100", "101", "7"}, 4, 44100, 1, 0));
        const auto quiet = Noise(13, 44100, 1, 22);
        const auto plain = Encode(Noise(9.7, 44100, 1, 23), 8, EncoderFor({"42"}, 1, 44100, 1, 0));
        return Concat({ee, quiet, plain});
    }();
    return input;
}

// Spells the events as tokens: E event code seen, T<ms> timing position, S/R<ms> lock and
// relock, P periodic update, D loss, C<code> plain decision.
std::string Spell(const std::vector<Event>& events, int interval) {
    std::ostringstream out;
    double lockMs = 0;
    int periodic = 0;
    for (const Event& e : events) {
        if (e.kind == EngineEventKind::SyncUpdate && e.timeMs == 0 && e.code == 7) {
            out << "E ";
        } else if (e.kind == EngineEventKind::SyncUpdate && e.value != 0.0) {
            out << "T" << e.timeMs << " ";
        } else if (e.kind == EngineEventKind::SyncUpdate) {
            ++periodic;
            // Each update advances the position by one interval from the lock's.
            EXPECT_EQ(e.timeMs, lockMs + periodic * interval);
            out << "P ";
        } else if (e.kind == EngineEventKind::SyncLock || e.kind == EngineEventKind::SyncRelock) {
            out << (e.kind == EngineEventKind::SyncLock ? "S" : "R") << e.timeMs << " ";
            lockMs = e.timeMs;
            periodic = 0;
        } else if (e.kind == EngineEventKind::SyncLost) {
            EXPECT_EQ(e.code, 7u);
            out << "D ";
        } else {
            out << "C" << e.code << " ";
        }
    }
    return out.str();
}

TEST(Scheme0Live, LocksFollowsTimingCodesLosesTheLockAndStillReportsPlainCodes) {
    const std::uint32_t eventCodes[] = {7};
    struct Case { int interval; const char* pattern; };
    const Case cases[] = {
        {1000, "E T9000 S9000 (P )+E (P )*T18000 R18000 (P )+D (C42 )+"},
        // Without an interval: no periodic updates, the lock is lost after syncSecs.
        {0, "E T9000 S9000 E T18000 R18000 D (C42 )+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        Reset(LiveInput());
        DecoderParameters p;
        p.sampleReader = FileDecoderFor(44100, 1, 0).sampleReader;
        p.channels = 1;
        p.sampleRate = 44100;
        p.syncSecs = 10;
        p.interval = c.interval;
        p.timingCodeRangeStart = 100;
        p.timingCodeRangeStop = 105;
        p.codeIdEERange = eventCodes;
        p.codeIdEERangeCount = 1;
        DetectWatermarksScheme0(Callbacks(8), p);
        const std::string spelled = Spell(H().events, c.interval);
        EXPECT_TRUE(std::regex_match(spelled, std::regex(c.pattern))) << spelled;
        EXPECT_TRUE(H().progress.empty());
    }
}

// Another event code is not reported: seen before the first lock it leaves the lock to
// the first event code; seen while locked it ends the lock at the next pass.
TEST(Scheme0Live, AnotherEventCodeIsPassedOver) {
    struct Case { std::vector<const char*> points; const char* pattern; };
    const Case cases[] = {
        {{"4600", "7", "9200", "8", "13800", "100"}, "E T9000 S9000 (P )*"},
        {{"4600", "7", "9200", "100", "13800", "8"}, "E T9000 S9000 (P )+D "},
    };
    const std::uint32_t eventCodes[] = {7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto marked = Encode(Noise(14.0, 44100, 1, 24), 8, EncoderFor(c.points, 0, 44100, 1, 0));
        Reset(Concat({marked, Noise(1.5, 44100, 1, 25)}));
        DecoderParameters p;
        p.sampleReader = FileDecoderFor(44100, 1, 0).sampleReader;
        p.channels = 1;
        p.sampleRate = 44100;
        p.syncSecs = 10;
        p.interval = 1000;
        p.timingCodeRangeStart = 100;
        p.timingCodeRangeStop = 105;
        p.codeIdEERange = eventCodes;
        p.codeIdEERangeCount = 2;
        DetectWatermarksScheme0(Callbacks(8), p);
        const std::string spelled = Spell(H().events, 1000);
        EXPECT_TRUE(std::regex_match(spelled, std::regex(c.pattern))) << spelled;
    }
}

}  // namespace
