/*
 * Turns a job item's code strings into a CodeSchedule table according to the schedule kind. Codes
 * are parsed with strtoul in the given base and split at w + 4 into high and low parts through
 * Put. Times, where the kind carries them, are parsed as milliseconds saturated to 32 bits.
 * BuildCodeSchedule first resets the whole table and caps max at 4096. It returns 0 with an empty
 * table when the kind lies outside 0..4 or its strings are too few.
 */
#include "engine/CodeSchedule.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tonvane {
namespace {

// Clamps to the int32 range instead of wrapping, so a time of 3000000000 becomes 2147483647.
std::int32_t Saturate(long long v) {
    constexpr long long lo = std::numeric_limits<std::int32_t>::min();
    constexpr long long hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

std::int32_t SaturateDouble(double v) {
    // The negated comparisons also send NaN to the minimum, since NaN fails both tests. Values in
    // between are truncated toward zero, so -1.7 becomes -1.
    if (!(v > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(v < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);  // truncated
}

std::uint32_t ParseCode(const char* s, int base) {
    // A null string is read as empty, which strtoul turns into 0; the unsigned long result is then
    // cast down to 32 bits.
    return static_cast<std::uint32_t>(std::strtoul(s ? s : "", nullptr, base));
}

// Times read like atoi, but out-of-range values saturate instead of being undefined.
std::int32_t ParseTime(const char* s) { return Saturate(std::strtoll(s ? s : "", nullptr, 10)); }

// Any non-zero number is true; null, empty or non-numeric text is false.
bool ParseFlag(const char* s) { return std::strtoul(s ? s : "", nullptr, 10) != 0; }

void Put(CodeSchedule* table, int entry, std::uint32_t code, int w) {
    // entry must be below kMaxScheduleEntries; every caller keeps its index under count, which is
    // capped at 4096.
    SplitCode(code, w, &table->high[entry], &table->low[entry]);
}

}  // namespace

// w = 0 gives 4.5 s and w = 24 gives 9 s.
double MessageDuration(int w) { return (w / 24.0 + 1) * 4.5; }

std::int32_t BuildCodeSchedule(const char* const* strings, std::int32_t stringCount,
                               std::uint32_t max, CodeSchedule* table, std::int32_t kind,
                               std::int32_t base, std::int32_t w) {
    *table = CodeSchedule{};
    // After the reset, a max of 0 or above 4096 becomes 4096, so every later index stays inside
    // the arrays.
    if (max == 0 || max > kMaxScheduleEntries) max = kMaxScheduleEntries;
    // The table is already empty here, so an early return leaves count 0.
    if (stringCount < 0 || (stringCount > 0 && strings == nullptr)) return 0;

    // How many strings each kind reads; too few gives an empty table.
    static constexpr int kStringsNeeded[] = {0, 1, 3, 4, 3};
    // The kind is range-checked before it indexes kStringsNeeded. InsertionPoints needs no
    // strings, so zero strings give a table with count 0 rather than a refusal.
    if (kind < 0 || kind > 4 || stringCount < kStringsNeeded[kind]) return 0;

    switch (static_cast<ScheduleKind>(kind)) {
    case ScheduleKind::InsertionPoints: {
        // Insertion points past the table's size are dropped.
        const int count = std::min(stringCount / 2, kMaxScheduleEntries);
        // Seconds to milliseconds: w = 0 gives 4500 ms.
        const double messageMs = MessageDuration(w) * 1000.0;
        for (int i = 0; i < count; ++i) {
            Put(table, i, ParseCode(strings[2 * i + 1], base), w);
            const std::int32_t t = ParseTime(strings[2 * i]);
            table->timeMs[i] = t;
            // The end time of entry i goes into slot i + 1, and the next pass overwrites it with
            // that entry's start. Only the last entry's end survives, in timeMs[count]; with count
            // at most 4096 that slot exists.
            table->timeMs[i + 1] = SaturateDouble(t + messageMs);
        }
        table->count = count;
        break;
    }
    case ScheduleKind::SingleCode: {
        const std::uint32_t code = ParseCode(strings[0], base);
        // max is already at most 4096, so the table is filled to max with the same code.
        for (std::uint32_t i = 0; i < max; ++i) Put(table, static_cast<int>(i), code, w);
        table->count = static_cast<std::int32_t>(max);
        break;
    }
    case ScheduleKind::Sequence:
    case ScheduleKind::SequenceWithInterval: {
        const bool withInterval = kind == static_cast<int>(ScheduleKind::SequenceWithInterval);
        const std::uint32_t start = ParseCode(strings[0], base);
        const std::uint32_t end = ParseCode(strings[1], base);
        // The repeat flag is the third string for Sequence and the fourth for
        // SequenceWithInterval.
        const bool repeat = ParseFlag(strings[withInterval ? 3 : 2]);
        // The span in 64 bits when end >= start (0 .. 2^32-1 is 2^32 entries, not 0);
        // below start the documented 32-bit wrap holds.
        const std::uint64_t span = end >= start
            ? static_cast<std::uint64_t>(end) - start + 1
            : static_cast<std::uint32_t>(end - start + 1u);
        // With repeat set the table is always filled to max. Without it, start 5 and end 7 give 3
        // entries; end 3 with start 5 wraps to 2^32 - 1 entries, which max cuts down.
        const std::uint64_t count = repeat ? max : std::min<std::uint64_t>(span, max);
        long long interval = 0;
        if (withInterval) {
            interval = std::strtol(strings[2], nullptr, 10);
            // The first entry starts at the interval itself: with 1000 the times are 1000, 2000,
            // 3000 and so on.
            table->timeMs[0] = Saturate(interval);
        }
        std::uint32_t v = start;
        for (std::uint64_t j = 0; j < count; ++j) {
            // With repeat, start 5 and end 7 give 5, 6, 7, 5, 6, 7, and so on.
            if (repeat && v > end) v = start;
            Put(table, static_cast<int>(j), v, w);
            if (withInterval)
                table->timeMs[j + 1] = Saturate(static_cast<long long>(table->timeMs[j]) + interval);
            // Without repeat, v wraps from 2^32 - 1 to 0 in unsigned arithmetic, matching the
            // wrapped span.
            ++v;
        }
        table->count = static_cast<std::int32_t>(count);
        break;
    }
    case ScheduleKind::EventEngine: {
        const std::uint32_t first = ParseCode(strings[0], base);
        const std::uint32_t last = ParseCode(strings[1], base);
        const std::uint32_t event = ParseCode(strings[2], base);
        // Each timing code takes two entries, the event code and then the timing code. first 10
        // and last 12 give 6 entries: E, 10, E, 11, E, 12.
        const std::uint64_t span = last >= first
            ? 2 * (static_cast<std::uint64_t>(last) - first) + 2
            : static_cast<std::uint32_t>(2u * (last - first) + 2u);
        const std::uint64_t count = std::min<std::uint64_t>(span, max);
        for (std::uint64_t j = 0; j < count; ++j)
            Put(table, static_cast<int>(j),
                j % 2 == 0 ? event : first + static_cast<std::uint32_t>(j / 2), w);
        table->count = static_cast<std::int32_t>(count);
        break;
    }
    }
    return table->count;
}

}  // namespace tonvane
