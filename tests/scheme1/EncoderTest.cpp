// Stream alignment, messages and where the scheme 1 encoder places its marks.
#include <gtest/gtest.h>

#include <cmath>

#include "Scheme1Harness.h"
#include "engine/scheme1/Scheme1.h"

namespace tonvane::testing {
namespace {

constexpr int kHalf = 1024;  // N 2048

// For each half-block of output: whether it differs from the input. Half-block j
// holds the second half of hop j's frame and the first half of hop j + 1's.
std::vector<bool> ChangedHalfBlocks(const std::vector<float>& in, const std::vector<float>& out,
                                    int channels = 1) {
    std::vector<bool> changed(in.size() / (kHalf * channels), false);
    for (std::size_t i = 0; i < changed.size() * kHalf * channels; ++i)
        if (std::fabs(in[i] - out[i]) > 1e-5f) changed[i / (kHalf * channels)] = true;
    return changed;
}

// Half-block index of a time in ms.
std::size_t At(double ms) { return static_cast<std::size_t>(ms * 48.0 / kHalf); }

// Expects the half-blocks between from and to (ms) to be all changed or all unchanged.
void ExpectSpan(const std::vector<bool>& changed, double from, double to, bool marked, const char* what) {
    for (std::size_t j = At(from); j <= At(to) && j < changed.size(); ++j)
        EXPECT_EQ(changed[j], marked) << what << ": half-block " << j << " (" << j * kHalf / 48.0 << " ms)";
}

std::vector<Event> Texts(const Session& s, const std::string& prefix) {
    std::vector<Event> out;
    for (const Event& e : s.reports)
        if (e.text.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
}

TEST(Scheme1Encoder, OutputKeepsTheInputLengthAndAlignment) {
    Scheme1Settings s;
    for (int channels : {1, 2}) {
        for (std::size_t frames : {std::size_t{kHalf} * 20, std::size_t{kHalf} * 20 + 333}) {
            const std::vector<float> input = Noise(frames, channels, 3);
            Session session;
            const std::vector<float> out = Encode(s, input, channels, {"77"}, ScheduleKind::SingleCode, &session);
            EXPECT_EQ(out.size(), input.size()) << channels << " " << frames;
            // 20 whole half-blocks take 21 hops; a partial one more takes 22.
            EXPECT_EQ(session.progress.size(), frames % kHalf ? 22u : 21u);
            for (double f : session.progress) {
                EXPECT_GE(f, 0.0);
                EXPECT_LE(f, 1.0);
            }
            ASSERT_FALSE(session.reports.empty());
            EXPECT_EQ(session.reports.back().text, "0% frames are skipped for encoding");
        }
    }
}

TEST(Scheme1Encoder, BypassedAudioPassesThroughUnchanged) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000 * 2, 2, 4);
    Session session;
    const std::vector<float> out = Encode(s, input, 2, {"900000", "77"}, ScheduleKind::InsertionPoints, &session);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(out[i], input[i], 1e-6) << i;
    ASSERT_EQ(session.reports.size(), 1u);
    EXPECT_EQ(session.reports[0].text, "100% frames are skipped for encoding");
}

TEST(Scheme1Encoder, WindowMessagesOfASequence) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000 * 10, 1, 5);
    Session session;
    Encode(s, input, 1, {"10", "20", "0"}, ScheduleKind::Sequence, &session);
    const std::vector<Event> windows = Texts(session, "Processing window ");
    ASSERT_EQ(windows.size(), 5u);
    const int hops[] = {93, 187, 281, 374, 468};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(windows[i].text, "Processing window " + std::to_string(i + 1) + " out of 5");
        EXPECT_DOUBLE_EQ(windows[i].timeMs, hops[i] * 1000.0 * kHalf / 48000.0);
        EXPECT_EQ(windows[i].code, 10u + i);
    }
}

TEST(Scheme1Encoder, InsertionPointsAreMarkedAroundTheirTimes) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000 * 10, 1, 6);
    struct Case {
        const char* name;
        std::vector<const char*> codes;
        std::vector<std::pair<double, double>> marked;  // spans in ms
        std::vector<std::pair<double, double>> clean;
    } const cases[] = {
        {"one point at 500 ms", {"500", "77"}, {{0, 1480}}, {{1540, 9900}}},
        // A code-0 entry and an entry whose time has passed are stepped over.
        {"code 0 first", {"1000", "0", "4000", "77"}, {{3040, 4960}}, {{0, 2950}, {5050, 9900}}},
        {"entry in the past", {"2000", "77", "1500", "66", "7000", "55"},
         {{1040, 2960}, {6040, 7960}}, {{0, 950}, {3050, 5950}, {8050, 9900}}},
    };
    for (const Case& c : cases) {
        Session session;
        const std::vector<float> out = Encode(s, input, 1, c.codes, ScheduleKind::InsertionPoints, &session);
        const std::vector<bool> changed = ChangedHalfBlocks(input, out);
        for (const auto& [a, b] : c.marked) ExpectSpan(changed, a, b, true, c.name);
        for (const auto& [a, b] : c.clean) ExpectSpan(changed, a, b, false, c.name);
    }
    // Hops within 100 ms of a point send a window message each.
    Session session;
    Encode(s, input, 1, {"500", "77"}, ScheduleKind::InsertionPoints, &session);
    const std::vector<Event> windows = Texts(session, "Processing window ");
    ASSERT_EQ(windows.size(), 10u);
    for (const Event& w : windows) {
        EXPECT_GE(w.timeMs, 400.0);
        EXPECT_LE(w.timeMs, 600.0);
        EXPECT_EQ(w.code, 77u);
    }
}

TEST(Scheme1Encoder, SingleCodeTimerAlternatesMarkedAndUnmarkedStretches) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000 * 7, 1, 7);
    struct Case {
        int frequency, duration, start;
        std::vector<std::pair<double, double>> marked, clean;
    } const cases[] = {
        {2000, 1000, 0, {{2050, 2950}, {5050, 5950}}, {{0, 1950}, {3050, 4950}}},
        {2000, 1000, 500, {{550, 1450}, {3550, 4450}}, {{0, 450}, {1550, 3450}, {4550, 6450}}},
    };
    for (const Case& c : cases) {
        EncoderParameters p = MakeEncoder(s, {}, ScheduleKind::SingleCode, 1, input.size());
        const char* codes[] = {"77"};
        p.codeStrings = codes;
        p.codeStringCount = 1;
        p.encodingFrequency = c.frequency;
        p.encodingDuration = c.duration;
        p.encodingStart = c.start;
        Session session;
        const std::vector<bool> changed = ChangedHalfBlocks(input, Encode(p, input, session, 8));
        for (const auto& [a, b] : c.marked) ExpectSpan(changed, a, b, true, "timer");
        for (const auto& [a, b] : c.clean) ExpectSpan(changed, a, b, false, "timer");
    }
}

TEST(Scheme1Encoder, TransientFrameDecisionsArePerChannel) {
    // With a limit of -1 every frame with a measurable onset curve counts as transient;
    // a silent channel has none and is marked (its output stays silent), so about half
    // of the channel-hops are skipped (not quite: the first and last frames of the noisy
    // channel hold silence before and after the stream and are marked too).
    Scheme1Settings s;
    std::vector<float> input = Noise(48000, 2, 13);
    for (std::size_t i = 0; i < input.size(); i += 2) input[i] = 0.0f;
    EncoderParameters p = MakeEncoder(s, {}, ScheduleKind::SingleCode, 2, input.size() / 2);
    const char* codes[] = {"77"};
    p.codeStrings = codes;
    p.codeStringCount = 1;
    p.transientFilter = 1;
    p.transientFilterLimit = -1.0;
    p.antiReverberationFilter = 1;
    Session session;
    const std::vector<float> out = Encode(p, input, session, 8);
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(session.reports.back().text, "47.9167% frames are skipped for encoding");
    // The skipped right channel is only resynthesised.
    for (std::size_t i = 2 * kHalf + 1; i + 4 * kHalf < input.size(); i += 2) ASSERT_NEAR(out[i], input[i], 1e-5) << i;
    for (std::size_t i = 0; i < input.size(); i += 2) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(Scheme1Encoder, RealTimeRunsReportNoProgressAndStopCleanly) {
    Scheme1Settings s;
    const std::vector<float> input = Noise(48000, 2, 8);
    EncoderParameters p = MakeEncoder(s, {}, ScheduleKind::SingleCode, 2, 0);
    const char* codes[] = {"77"};
    p.codeStrings = codes;
    p.codeStringCount = 1;
    Session session;
    EXPECT_EQ(Encode(p, input, session, 8).size(), input.size());
    EXPECT_TRUE(session.progress.empty());
    EXPECT_TRUE(Texts(session, "Processing window").empty());

    // A stop before the first block: nothing is read or written, the summary still comes.
    Session stopped;
    stopped.stopAfterQueries = 0;
    EXPECT_TRUE(Encode(p, input, stopped, 8).empty());
    ASSERT_EQ(stopped.reports.size(), 1u);
    EXPECT_EQ(stopped.reports[0].text, "0% frames are skipped for encoding");
}

TEST(Scheme1Encoder, ScheduleEntriesPastTheTableReadAsCodeZero) {
    CodeSchedule schedule;
    const char* codes[] = {"7"};
    ASSERT_EQ(BuildCodeSchedule(codes, 1, 0, &schedule, 1, 10, 4), 4096);
    EXPECT_EQ(scheme1::ScheduleEntryCode(schedule, 4095, 4), 7u);
    EXPECT_EQ(scheme1::ScheduleEntryCode(schedule, 4096, 4), 0u);
    EXPECT_EQ(scheme1::ScheduleEntryCode(schedule, 1u << 20, 4), 0u);
}

}  // namespace
}  // namespace tonvane::testing
