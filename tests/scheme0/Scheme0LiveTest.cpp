// The live detector following an event-engine schedule: lock, periodic updates,
// relock, loss, and plain decisions after the loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Live decoding of mono input at `rate`, lost after `syncSecs`, with the timing codes
// first..last and the event codes given (list 1 empty: every code); the parameters point
// into eventCodes.
DecoderParameters LiveDecoderFor(int rate, std::uint32_t key, int syncSecs, int interval,
                                 std::uint32_t first, std::uint32_t last,
                                 const std::vector<std::uint32_t>& eventCodes) {
    DecoderParameters p;
    p.sampleReader = FileDecoderFor(rate, 1, key).sampleReader;
    p.channels = 1;
    p.sampleRate = rate;
    p.key = key;
    p.syncSecs = syncSecs;
    p.interval = interval;
    p.timingCodeRangeStart = first;
    p.timingCodeRangeStop = last;
    p.codeIdEERange = eventCodes.data();
    p.codeIdEERangeCount = static_cast<std::int32_t>(eventCodes.size());
    return p;
}

TEST(Scheme0Live, LocksFollowsTimingCodesLosesTheLockAndStillReportsPlainCodes) {
    const std::vector<std::uint32_t> eventCodes = {7};
    struct Case { int interval; const char* pattern; };
    const Case cases[] = {
        {1000, "E T9000 S9000 (P )+E (P )*T18000 R18000 (P )+D (C42 )+"},
        // Without an interval: no periodic updates, the lock is lost after syncSecs.
        {0, "E T9000 S9000 E T18000 R18000 D (C42 )+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        Reset(LiveInput());
        DetectWatermarksScheme0(Callbacks(8), LiveDecoderFor(44100, 0, 10, c.interval, 100, 105, eventCodes));
        const std::string spelled = Spell(H().events, c.interval);
        EXPECT_TRUE(std::regex_match(spelled, std::regex(c.pattern))) << spelled;
        EXPECT_TRUE(H().progress.empty());
    }
}

// Another event code is not reported: seen before the first lock it leaves the lock to
// the first event code; seen while locked it ends the lock at the next pass. A decision
// still held (its two chips of input not yet read) when the input stops is reported.
TEST(Scheme0Live, AnotherEventCodeIsPassedOver) {
    struct Case { std::vector<const char*> points; double after; const char* pattern; };
    const Case cases[] = {
        {{"4600", "7", "9200", "8", "13800", "100"}, 1.5, "E T9000 S9000 (P )*"},
        {{"4600", "7", "9200", "100", "13800", "8"}, 1.5, "E T9000 S9000 (P )+D "},
        {{"4600", "7", "9200", "8", "13800", "100"}, 0.0, "E T9000 S9000 "},
    };
    const std::vector<std::uint32_t> eventCodes = {7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto marked = Encode(Noise(14.0, 44100, 1, 24), 8, EncoderFor(c.points, 0, 44100, 1, 0));
        Reset(Concat({marked, Noise(c.after, 44100, 1, 25)}));
        DetectWatermarksScheme0(Callbacks(8), LiveDecoderFor(44100, 0, 10, 1000, 100, 105, eventCodes));
        const std::string spelled = Spell(H().events, 1000);
        EXPECT_TRUE(std::regex_match(spelled, std::regex(c.pattern))) << spelled;
    }
}

// Speech-like audio: bursts of noise ("words", 0.3 to 0.9 s, with a rise and a fall)
// with 0.3 s of silence between them.
std::vector<float> Words(double seconds, int rate, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<float> out;
    int word = 0;
    while (out.size() < seconds * rate) {
        auto w = Noise(0.3 + 0.6 * (gen() % 1000) / 1000.0, rate, 1, seed * 1000 + word++);
        for (size_t i = 0; i < w.size(); ++i) {
            const double x = static_cast<double>(i) / w.size();
            w[i] *= static_cast<float>(std::min(1.0, std::min(x, 1 - x) * 10));
        }
        out.insert(out.end(), w.begin(), w.end());
        out.insert(out.end(), static_cast<size_t>(0.3 * rate), 0.0f);
    }
    out.resize(static_cast<size_t>(seconds * rate));
    return out;
}

// A hypothesis about one chip early scores with the message's high part and its low bits
// inverted (77 reads as 66). In these words that side lobe passes the decision threshold
// and its decision ends before the message itself is decided a few frames later: only
// the message's code is a detection, as in a file decode.
TEST(Scheme0Live, ASideLobeJustBeforeTheMessageIsNoDetection) {
    const int rate = 48000;
    const std::uint32_t key = 12345;
    const auto marked = Encode(Words(10.0, rate, 7), 8, EncoderFor({"77"}, 1, rate, 1, key, 1.75));
    // The built-in lists: event codes 200 to 204, quick start 200, timing codes 100 to 199.
    const std::vector<std::uint32_t> eventCodes = {200, 201, 202, 203, 204};
    const std::uint32_t quickStart[] = {200};
    Reset(marked);
    DecoderParameters p = LiveDecoderFor(rate, key, 15, 1000, 100, 199, eventCodes);
    p.codeIdQuickStartEERange = quickStart;
    p.codeIdQuickStartEERangeCount = 1;
    DetectWatermarksScheme0(Callbacks(8), p);
    // The side lobe is there: single passes read 66.
    EXPECT_TRUE(std::any_of(H().raw.begin(), H().raw.end(), [](const Event& e) { return e.code == 66; }));
    std::vector<std::uint32_t> codes;
    for (const Event& e : H().events) codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{77, 77}));
    EXPECT_EQ(DecodeFile(marked, 8, FileDecoderFor(rate, 1, key)).size(), 2u);
}

}  // namespace
