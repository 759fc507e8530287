#pragma once
// The code schedule: a job item's list of code strings, read by its schedule kind,
// becomes a table of codes (each split into a 4-bit high part and a low part) with a
// start time per entry where the kind carries times. Both encoders build one per item.

#include <cstdint>

namespace tonvane {

enum class ScheduleKind : std::int32_t {
    InsertionPoints = 0,       // pairs: time in ms, code
    SingleCode = 1,            // one code, repeated
    Sequence = 2,              // start code, end code, repeat flag
    SequenceWithInterval = 3,  // start code, end code, interval in ms, repeat flag
    EventEngine = 4,           // first timing code, last timing code, event code
};

constexpr int kMaxScheduleEntries = 4096;

struct CodeSchedule {
    std::int32_t count = 0;
    std::int32_t high[kMaxScheduleEntries] = {};   // bits shift..shift+3 of each code
    std::uint32_t low[kMaxScheduleEntries] = {};   // bits below shift
    // Times of kinds 0 and 3; slot [count] holds the end time of the last entry. Two
    // spare zero slots let a reader look two entries ahead of the last one.
    std::int32_t timeMs[kMaxScheduleEntries + 3] = {};
};

// Length in seconds of one scheme 0 message for a width w = payload bits - 8.
double MessageDuration(int w);

// Shift between the high and the low part for a width w (w + 4, never negative).
inline int CodeShift(int w) { return w + 4 < 0 ? 0 : w + 4; }

// Splits a code at shift w + 4. A shift of 32 or more leaves high 0 and low = code.
inline void SplitCode(std::uint32_t code, int w, std::int32_t* high, std::uint32_t* low) {
    const int shift = CodeShift(w);
    if (shift >= 32) {
        *high = 0;
        *low = code;
        return;
    }
    *high = static_cast<std::int32_t>((code >> shift) & 15u);
    *low = shift == 0 ? 0u : (code & ((1u << shift) - 1u));
}

// Rebuilds (high << shift) + low in unsigned 32-bit arithmetic.
inline std::uint32_t CombineCode(std::uint32_t high, std::uint32_t low, int w) {
    const int shift = CodeShift(w);
    if (shift >= 32) return low;
    return (high << shift) + low;
}

// Fills table from the strings of a schedule kind and returns table->count. max is the
// largest number of entries wanted (0 or above 4096 means 4096); base is the number
// base of the codes (10 or 16); w the width that splits the codes.
std::int32_t BuildCodeSchedule(const char* const* strings, std::int32_t stringCount,
                               std::uint32_t max, CodeSchedule* table, std::int32_t kind,
                               std::int32_t base, std::int32_t w);

}  // namespace tonvane
