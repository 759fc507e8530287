#pragma once
// Chip patterns of scheme 0. A message carries one code: the 4-bit high part selects
// one of 16 key-dependent pattern families, the low part is spread over the 120 bands
// and over the K chips of the message. Encoder and detector draw the same pseudo-random
// sequence from the key, so the order of draws below is part of the watermark format.

#include <cstdint>

#include "engine/scheme0/Scheme0Transforms.h"

namespace tonvane {

constexpr int kMaxLowBits = 28;  // L for 32-bit payloads
constexpr int kMaxChips = 64;    // K for 20-bit payloads
constexpr int kHighParts = 16;

// The scheme 0 width w = payload bits - 8, set by each scheme 0 engine before it builds
// its tables; the pattern builders read it.
void SetScheme0Width(std::int32_t w);
std::int32_t Scheme0Width();
// Low bits L = w + 4 (0 for a 4-bit payload) and chips per message K = c * L.
std::int32_t Scheme0LowBits();
std::int32_t Scheme0Chips();

// Linear congruential generator of scheme 0 (state * 214013 + 2531011, 15-bit output).
void SeedRandom2(std::uint32_t seed);
std::int32_t NextRandom2();

// Constants of PatternSeed, fixed for good: changing one makes every file marked
// before unreadable.
constexpr std::uint32_t kPatternSeedA = 0x9E3779B1u;
constexpr std::uint32_t kPatternSeedB = 0x85EBCA77u;
constexpr std::uint32_t kPatternSeedC = 0x27D4EB2Fu;
constexpr std::int32_t kPatternSeedM = 2147483629;  // a prime below 2^31

// Generator seed of high part h (0..15) for a key.
std::uint32_t PatternSeed(std::uint32_t key, std::int32_t h);

// Row j: in its first L places a permutation of the low-bit positions 0..L-1.
extern std::int32_t BandPermutations[kScheme0Bands][kMaxLowBits];
// 0.0 lowers, 1.0 raises bin b during chip n of the code being embedded.
extern float EncoderPattern[kScheme0FrameSize][kMaxChips];
// Raw chip of band j, chip n, for high part h (before the low bit is applied).
extern std::int32_t DetectorPattern[kScheme0Bands][kMaxChips][kHighParts];

// Codeword r of the c-chip codebook (c = 2, 4 or 6), chip i (0 or 1); words(c) of them.
std::int32_t CodebookWords(std::int32_t c);
std::int32_t CodebookChip(std::int32_t c, std::int32_t r, std::int32_t i);

void BuildBandPermutations(std::uint32_t key);
// table: the encoder's band table (scale 1.0).
void BuildEncoderPatterns(std::uint32_t key, std::uint32_t high, std::uint32_t low,
                          const BandTable& table);
void BuildDetectorPatterns(std::uint32_t key);

}  // namespace tonvane
