/*
 * Checks the code schedule builder against tables with known contents. The schedule is built from
 * a list of decimal or hexadecimal strings whose meaning depends on the kind: single code,
 * start/end/repeat flag, start/end/interval/flag, start/end/code, or time/code pairs. Each test
 * calls Build, which fills a fresh CodeSchedule through BuildCodeSchedule, and then reads the
 * table's high and low halves, its times and its count. It also covers SplitCode, CombineCode and
 * MessageDuration, which the timed kinds' end slot depends on.
 */
#include "engine/CodeSchedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tonvane;

namespace {

// Owns the table on the heap, and keeps the count BuildCodeSchedule returned so it can be compared
// with the table's own count.
struct Built {
    std::unique_ptr<CodeSchedule> table = std::make_unique<CodeSchedule>();
    int count = 0;
    // Joins each entry's high and low halves back into one code with the same width the table was
    // built with, so the expected lists can be written as whole codes.
    std::vector<std::uint32_t> codes(int w) const {
        std::vector<std::uint32_t> out;
        for (int i = 0; i < count; ++i) out.push_back(CombineCode(table->high[i], table->low[i], w));
        return out;
    }
};

Built Build(const std::vector<std::string>& strings, std::uint32_t max, ScheduleKind kind,
            int w = 0, int base = 10) {
    // The pointers point into the callers' strings, which outlive the BuildCodeSchedule call that
    // reads them.
    std::vector<const char*> ptrs;
    for (const auto& s : strings) ptrs.push_back(s.c_str());
    Built b;
    b.count = BuildCodeSchedule(ptrs.data(), static_cast<int>(ptrs.size()), max, b.table.get(),
                                static_cast<int>(kind), base, w);
    return b;
}

using Codes = std::vector<std::uint32_t>;

struct Case {
    const char* name;
    std::vector<std::string> strings;
    std::uint32_t max;
    ScheduleKind kind;
    Codes expected;
};

TEST(CodeSchedule, EntriesByKind) {
    const Case cases[] = {
        {"sequence", {"5", "7", "0"}, 100, ScheduleKind::Sequence, {5, 6, 7}},
        {"sequence repeated", {"5", "7", "1"}, 8, ScheduleKind::Sequence, {5, 6, 7, 5, 6, 7, 5, 6}},
        {"sequence ending before start", {"5", "4", "0"}, 100, ScheduleKind::Sequence, {}},
        {"sequence with interval", {"1", "3", "10000", "0"}, 100, ScheduleKind::SequenceWithInterval, {1, 2, 3}},
        {"event engine", {"100", "102", "7"}, 100, ScheduleKind::EventEngine, {7, 100, 7, 101, 7, 102}},
        {"event engine capped", {"100", "102", "7"}, 4, ScheduleKind::EventEngine, {7, 100, 7, 101}},
        {"insertion points, odd count", {"10000", "5", "20000", "6", "30000"}, 0, ScheduleKind::InsertionPoints, {5, 6}},
        {"hexadecimal", {"ff"}, 2, ScheduleKind::SingleCode, {255, 255}},
        // Too few strings for the kind, and kinds outside 0..4, give an empty table.
        {"single code without strings", {}, 5, ScheduleKind::SingleCode, {}},
        {"sequence missing its flag", {"1", "3"}, 5, ScheduleKind::Sequence, {}},
        {"interval sequence missing its flag", {"1", "3", "10"}, 5, ScheduleKind::SequenceWithInterval, {}},
        {"event engine missing its code", {"1", "3"}, 5, ScheduleKind::EventEngine, {}},
        {"unknown kind", {"1", "3", "4", "5"}, 5, static_cast<ScheduleKind>(5), {}},
        {"negative kind", {"1", "3", "4", "5"}, 5, static_cast<ScheduleKind>(-1), {}},
    };
    for (const auto& c : cases) {
        // Only the hexadecimal case needs base 16, and the case is recognised by its name; every
        // other case is parsed as decimal.
        const int base = std::string(c.name) == "hexadecimal" ? 16 : 10;
        const Built b = Build(c.strings, c.max, c.kind, 0, base);
        EXPECT_EQ(b.codes(0), c.expected) << c.name;
        // The count returned and the count stored in the table must agree for every case,
        // including the empty ones.
        EXPECT_EQ(b.table->count, b.count) << c.name;
    }
}

TEST(CodeSchedule, SingleCodeFillsTheTableWhenMaxIsZeroOrLarge) {
    for (std::uint32_t max : {0u, 4096u, 5000u, 4294967295u}) {
        const Built b = Build({"9"}, max, ScheduleKind::SingleCode);
        // Whether max is 0 or larger than the table, a single code fills all 4096 entries.
        ASSERT_EQ(b.count, 4096) << max;
        EXPECT_EQ(b.codes(0).back(), 9u);
    }
}

TEST(CodeSchedule, TimesOfTimedKinds) {
    const Built ip = Build({"10000", "5"}, 0, ScheduleKind::InsertionPoints, 0);
    EXPECT_EQ(ip.table->timeMs[0], 10000);
    // The end slot after the last insertion point is 4500 ms after it, which is MessageDuration(0)
    // = 4.5 s.
    EXPECT_EQ(ip.table->timeMs[1], 14500);

    const Built seq = Build({"1", "3", "10000", "0"}, 100, ScheduleKind::SequenceWithInterval);
    EXPECT_EQ(std::vector<int>(seq.table->timeMs, seq.table->timeMs + 4),
              (std::vector<int>{10000, 20000, 30000, 40000}));

    // The untimed kinds leave every time at 0.
    const Built ee = Build({"100", "102", "7"}, 100, ScheduleKind::EventEngine);
    EXPECT_EQ(ee.table->timeMs[0], 0);
    EXPECT_EQ(ee.table->timeMs[3], 0);
}

TEST(CodeSchedule, WidthSplitsCodes) {
    // Payload 32 (w = 24, shift 28): 15 * 2^28 + 1 splits into 15 and 1 for every kind.
    const std::string code = std::to_string(15u * (1u << 28) + 1u);
    const Built kinds[] = {
        Build({"0", code}, 0, ScheduleKind::InsertionPoints, 24),
        Build({code}, 1, ScheduleKind::SingleCode, 24),
        Build({code, code, "0"}, 1, ScheduleKind::Sequence, 24),
        Build({code, code, "10", "0"}, 1, ScheduleKind::SequenceWithInterval, 24),
        Build({code, code, code}, 2, ScheduleKind::EventEngine, 24),
    };
    for (const auto& b : kinds) {
        for (int i = 0; i < b.count; ++i) {
            EXPECT_EQ(b.table->high[i], 15);
            EXPECT_EQ(b.table->low[i], 1u);
        }
        // Recombining with the same width must give back the parsed value.
        EXPECT_EQ(b.codes(24)[0], 15u * (1u << 28) + 1u);
    }
    // w = -4 (payload 4 in scheme 0): high holds the low 4 bits and low is 0.
    const Built four = Build({"0x1b"}, 1, ScheduleKind::SingleCode, -4, 16);
    EXPECT_EQ(four.table->high[0], 0xb);
    EXPECT_EQ(four.table->low[0], 0u);
    // A shift of 32 or more (scheme 1, payload + CRC above 35 bits) keeps the code whole.
    std::int32_t high = -1;
    std::uint32_t low = 0;
    // A width of 28 means a shift of 32, four above the width as with w = 24 and shift 28.
    SplitCode(0xdeadbeefu, 28, &high, &low);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(low, 0xdeadbeefu);
    EXPECT_EQ(CombineCode(0, low, 28), 0xdeadbeefu);
}

TEST(CodeSchedule, WideSpansDoNotWrapToZero) {
    // The full 32-bit range is 2^32 entries, capped at max, not an empty table.
    EXPECT_EQ(Build({"0", "4294967295", "0"}, 100, ScheduleKind::Sequence).count, 100);
    EXPECT_EQ(Build({"0", "4294967295", "10", "0"}, 100, ScheduleKind::SequenceWithInterval).count, 100);
    EXPECT_EQ(Build({"0", "2147483647", "7"}, 50, ScheduleKind::EventEngine).count, 50);
    // Below start the 32-bit wrap holds: end < start - 1 counts up from start.
    const Built wrap = Build({"10", "3", "0"}, 4, ScheduleKind::Sequence);
    EXPECT_EQ(wrap.codes(0), (Codes{10, 11, 12, 13}));
}

TEST(CodeSchedule, TimesSaturateInsteadOfOverflowing) {
    // 4096 entries of a long interval would pass INT32_MAX.
    const Built seq = Build({"1", "2", "2000000000", "1"}, 0, ScheduleKind::SequenceWithInterval);
    ASSERT_EQ(seq.count, 4096);
    EXPECT_EQ(seq.table->timeMs[0], 2000000000);
    EXPECT_EQ(seq.table->timeMs[1], 2147483647);
    EXPECT_EQ(seq.table->timeMs[4096], 2147483647);
    // The two spare slots after the end slot stay 0.
    EXPECT_EQ(seq.table->timeMs[4097], 0);
    EXPECT_EQ(seq.table->timeMs[4098], 0);

    const Built ip = Build({"99999999999", "5"}, 0, ScheduleKind::InsertionPoints);
    EXPECT_EQ(ip.table->timeMs[0], 2147483647);
    EXPECT_EQ(ip.table->timeMs[1], 2147483647);
}

TEST(CodeSchedule, InsertionPointsBeyondTheTableAreDropped) {
    std::vector<std::string> strings;
    for (int i = 0; i < 5000; ++i) {
        // Gives 5000 time/code pairs, 5 s apart, which is more than the 4096 entries the table
        // holds.
        strings.push_back(std::to_string(10000 + i * 5000));
        strings.push_back(std::to_string(i % 200));
    }
    const Built b = Build(strings, 0, ScheduleKind::InsertionPoints);
    ASSERT_EQ(b.count, 4096);
    EXPECT_EQ(b.table->timeMs[4095], 10000 + 4095 * 5000);
    // The end slot follows the last kept entry (index 4095), not the last pair given.
    EXPECT_EQ(b.table->timeMs[4096], 10000 + 4095 * 5000 + 4500);
    EXPECT_EQ(b.codes(0)[4095], 4095u % 200);
}

TEST(CodeSchedule, MessageDuration) {
    // The three values fit 4.5 + 0.1875 * w seconds. That is 7.5 s at w = 16, and truncating the
    // ms value to 7499 shows the result is just below 7.5 s.
    EXPECT_DOUBLE_EQ(MessageDuration(0), 4.5);
    EXPECT_DOUBLE_EQ(MessageDuration(24), 9.0);
    EXPECT_DOUBLE_EQ(MessageDuration(-4), 3.75);
    // 16 bits above 8 is a hair under 7.5 s, which the window's minimum spacing relies on.
    EXPECT_EQ(static_cast<int>(MessageDuration(16) * 1000.0), 7499);
}

}  // namespace
