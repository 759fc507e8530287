/*
 * Builds the code tables that encoder and detector must derive alike from one key, and checks the
 * settings both engines share. ValidateScheme1 turns a request into sizes and a clamped band.
 * StartScheme1Run copies those into the state, seeds the generator and draws the run keys.
 * InitScheme1Codebook then splits each bit's bins into three pattern lengths and draws the code
 * book, and BuildScheme1Sequences draws the slot permutation. Any change to that order, or to the
 * number of draws, changes every table that follows.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/common/Statistics.h"
#include "engine/scheme1/Scheme1.h"

namespace tonvane::scheme1 {

u32 IntegerCubeRoot(u32 value) {
    // Exact, so that encoder and detector builds agree whatever the platform's pow does.
    std::uint64_t c = 0;
    while ((c + 1) * (c + 1) * (c + 1) <= value) ++c;
    return static_cast<u32>(c);
}

// Tries values of v in increasing order with the top digit held at 0, so every pattern starts with
// -1. It keeps those whose longest run of equal digits is below maxRun, up to maxCount of them.
// Example: length 3 with maxRun 3 rejects 000 and keeps (-1,-1,1), (-1,1,-1) and (-1,1,1).
std::vector<std::vector<int>> BuildRunLimitedPatterns(u32 length, u32 maxRun, u32 maxCount) {
    std::vector<std::vector<int>> patterns;
    if (maxRun < 2 || length > 63) return patterns;
    const std::uint64_t limit = length == 0 ? 0 : (std::uint64_t{1} << (length - 1)) - 1;
    std::vector<int> digits(length);
    for (std::uint64_t v = 0; v <= limit && patterns.size() < maxCount; ++v) {
        u32 run = 0, longest = 0;
        int last = -1;
        for (u32 i = 0; i < length; ++i) {
            const int d = static_cast<int>((v >> (length - 1 - i)) & 1u);
            run = d == last ? run + 1 : 1;
            last = d;
            if (run > longest) longest = run;
            digits[i] = d ? 1 : -1;
        }
        if (longest < maxRun) patterns.push_back(digits);
    }
    return patterns;
}

// Starts each of the three lengths at the cube root of binsPerBit, raises them one after another
// until their product reaches binsPerBit, then undoes the last raise. Example: 50 bins per bit
// goes 27, 36, 48, 64 and ends at 4,4,3, which is 48 chips per bit.
void InitScheme1Codebook(Scheme1State& s) {
    const u32 binsPerBit = s.endBin > s.startBin ? (s.endBin - s.startBin) / s.totalBits : 0;
    const u32 c = IntegerCubeRoot(binsPerBit);
    u32 lengths[3] = {c, c, c};
    int last = -1;
    for (int d = 0; d < 3; ++d) {
        if (lengths[0] * lengths[1] * lengths[2] >= binsPerBit) break;
        ++lengths[d];
        last = d;
    }
    if (last >= 0) --lengths[last];
    s.sampleCount = lengths[0] + 1;
    // A p-value of 0 or below asks for no significance test: the threshold is 0 in
    // every run, whatever an earlier run set.
    s.tThreshold = s.pvalue > 0 ? std::fabs(common::TINV(s.pvalue * 0.5, lengths[0] - 1)) : 0.0;
    // Minimal mode uses the alternating patterns of BuildScheme1Sequences and draws nothing more
    // here.
    if (s.minimal) return;

    std::vector<std::vector<int>> candidates[3];
    for (int d = 0; d < 3; ++d) candidates[d] = BuildRunLimitedPatterns(lengths[d], 3, 500);
    const u32 symbols = 1u << s.symbolBits;
    s.codebook.assign(3, std::vector<std::vector<int>>(symbols));
    static const int kSignTable[2] = {-1, 1};
    // The draw order is part of the format: dimension by dimension, symbol by symbol, with the
    // sign drawn before the pattern index.
    for (int d = 0; d < 3; ++d) {
        for (u32 v = 0; v < symbols; ++v) {
            const int sign = kSignTable[NextRandom(2)];
            const u32 p = NextRandom(static_cast<u32>(candidates[d].size()));
            std::vector<int> pattern = candidates[d][p];
            for (int& e : pattern) e *= sign;
            s.codebook[d][v] = std::move(pattern);
        }
    }
    // Each bit spreads over lengths[0] slots of lengths[1] * lengths[2] chips; the split 4,4,3
    // gives 4 slots of 12 chips.
    s.slotsPerBit = static_cast<u32>(candidates[0][0].size());
    s.chipsPerSlot = static_cast<u32>(s.codebook[1][0].size() * s.codebook[2][0].size());
}

// In minimal mode the pattern has m chips per bit, where m is the band's bins divided by
// decimation * totalBits. Example: 200 bins, decimation 2 and 10 bits give m = 10.
void BuildScheme1Sequences(Scheme1State& s) {
    if (s.minimal) {
        const std::uint64_t span = s.endBin > s.startBin ? s.endBin - s.startBin : 0;
        const u32 m = static_cast<u32>(span / (std::uint64_t{s.decimation} * s.totalBits));
        s.minimalPattern.resize(m);
        s.minimalNegPattern.resize(m);
        for (u32 i = 0; i < m; ++i) {
            s.minimalPattern[i] = i % 2 == 0 ? 1 : -1;
            s.minimalNegPattern[i] = -s.minimalPattern[i];
        }
        return;
    }
    s.slotCount = s.totalBits * static_cast<u32>(s.codebook[0][0].size());
    // Row r is kSignPattern shifted right by r places, so its single +1 sits at index (3 + r) mod
    // 5.
    for (int r = 0; r < 5; ++r)
        for (int j = 0; j < 5; ++j) s.signRotations[r][j] = kSignPattern[((j - r) % 5 + 5) % 5];
    s.bitSlots.assign(s.totalBits, std::vector<u32>(s.slotsPerBit, 0));
    std::vector<u32> pool(s.slotCount);
    for (u32 i = 0; i < s.slotCount; ++i) pool[i] = i;
    std::vector<u32> permutation;
    permutation.reserve(s.slotCount);
    // Draws slots without replacement, one of the w still left at each step, so slotCount draws
    // are made. Consecutive groups of slotsPerBit then go to successive bits.
    for (u32 w = s.slotCount; w >= 1; --w) {
        const u32 h = NextRandom(w);
        permutation.push_back(pool[h]);
        pool.erase(pool.begin() + h);
    }
    for (u32 b = 0; b < s.totalBits; ++b)
        for (u32 k = 0; k < s.slotsPerBit; ++k) s.bitSlots[b][k] = permutation[b * s.slotsPerBit + k];
}

// The chips are laid out as d1 runs of d2 chips, the layout that CorrelateSymbolBit reads from a
// slot.
std::vector<int> BuildSymbolPattern(const Scheme1State& s, u32 symbolValue) {
    const std::vector<int>& p1 = s.codebook[1][symbolValue];
    const std::vector<int>& p2 = s.codebook[2][symbolValue];
    std::vector<int> pattern(p1.size() * p2.size());
    for (std::size_t i = 0; i < p1.size(); ++i)
        for (std::size_t j = 0; j < p2.size(); ++j) pattern[i * p2.size() + j] = p1[i] * p2[j];
    return pattern;
}

// Returns at the first failed check, naming the setting to blame. On success it sets the symbol
// width to 4 bits when there are more than 16 total bits, else 2.
Scheme1Settings ValidateScheme1(const Scheme1Request& r) {
    Scheme1Settings s;
    auto refuse = [&s](EncoderSetting setting, const std::string& text) {
        s.error = "Error: " + text;
        s.refusedSetting = setting;
        return s;
    };
    using E = EncoderSetting;
    if (r.sampleRate <= 0) return refuse(E::SampleRate, "the sample rate must be above 0 Hz");
    if (r.channels < 1) return refuse(E::Channels, "the input must have at least one channel");
    const std::int32_t n = r.frameSize;
    if (n < kMinFrameSize || n > kMaxFrameSize || (n & (n - 1)) != 0)
        return refuse(E::FrameSize, "the frame size must be a power of two from 256 to 16384");
    if (r.crc != 0 && r.crc != 2 && r.crc != 4 && r.crc != 6 && r.crc != 8)
        return refuse(E::Crc, "the CRC must be Off, 2, 4, 6 or 8 bits");
    const std::int64_t totalBits = std::int64_t{r.payloadBits} + r.crc;
    if (r.payloadBits < 1 || totalBits > 32)
        return refuse(E::Payload, "payload and CRC together must be 1 to 32 bits");
    const u32 half = static_cast<u32>(n) / 2;
    if (r.decoderFactor < 0 || static_cast<u32>(r.decoderFactor) > IntegerLog2(half))
        return refuse(E::None,
                      "the decoder factor must be 0 to " + std::to_string(IntegerLog2(half)));
    if (!(r.alpha > 0) || !std::isfinite(r.alpha))
        return refuse(E::Strength, "the watermark strength must be a positive number");

    // The band is clamped to the bins that exist, so that neither engine places or reads
    // a chip outside the spectrum; both derive their tables from the same clamped bins.
    auto bin = [&](std::int32_t hz) {
        // Example: 2000 Hz with a 2048-point frame at 48000 Hz gives bin 85. Frequencies below or
        // above the spectrum clamp to 1 or N/2.
        const std::int64_t b = std::int64_t{hz} * n / r.sampleRate;
        return static_cast<u32>(std::clamp<std::int64_t>(b, 1, half));
    };
    const u32 startBin = bin(r.bandStartHz);
    const u32 endBin = std::max(startBin, bin(r.bandEndHz));
    if (endBin - startBin < totalBits)
        return refuse(E::Band, "the frequency band holds fewer bins than payload and CRC bits");
    // Minimal mode reads every 2^factor-th bin: each bit needs that many bins, or its
    // pattern is empty and every window decodes as the same word.
    if (r.minimal && (endBin - startBin) / ((std::uint64_t{1} << r.decoderFactor) * totalBits) == 0)
        return refuse(E::Band,
                      "the frequency band holds too few bins for payload and CRC bits at decoder factor " +
                          std::to_string(r.decoderFactor));
    // A bin scaled against its chip reads as the opposite bit: where the weakest bins of
    // the band do, a detector reads wrong codes. The chips start one bin below the band's
    // start bin, but in minimal mode.
    const double least = LeastStrength(half, r.minimal ? startBin : startBin - 1, endBin);
    if (!(r.alpha > least)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the watermark strength %g must be above %g, or the weakest bins of the "
                      "band are scaled against their chips",
                      r.alpha, least);
        s.leastStrength = least;
        return refuse(E::Strength, text);
    }

    s.ok = true;
    s.totalBits = static_cast<u32>(totalBits);
    s.symbolBits = s.totalBits > 16 ? 4 : 2;
    s.frameSize = static_cast<u32>(n);
    s.halfFrame = half;
    s.startBin = startBin;
    s.endBin = endBin;
    return s;
}

// randomKey lies in [1, 2^totalBits - 1] and is never 0, so the XOR with it always changes the
// word.
void DrawRunKeys(u32 totalBits, u32 symbolBits, u32* randomKey, u32* symbolKey) {
    // totalBits is at most 32, so 2^totalBits - 1 fits (computed in 64 bits).
    const u32 range = static_cast<u32>((std::uint64_t{1} << totalBits) - 1);
    *randomKey = NextRandom(range) + 1;
    *symbolKey = NextRandom((1u << symbolBits) - 1);
}

void StartScheme1Run(Scheme1State& s, const Scheme1Settings& settings, u32 key, bool minimal,
                     u32* randomKey, u32* symbolKey) {
    // Seeding must come first. The run keys, then the code book and then the permutation are the
    // next draws, so any extra NextRandom call in between shifts every table.
    SeedRandom(key);
    s.minimal = minimal;
    s.totalBits = settings.totalBits;
    s.symbolBits = settings.symbolBits;
    s.frameSize = settings.frameSize;
    s.halfFrame = settings.halfFrame;
    s.startBin = settings.startBin;
    s.endBin = settings.endBin;
    DrawRunKeys(s.totalBits, s.symbolBits, randomKey, symbolKey);
}

}  // namespace tonvane::scheme1
