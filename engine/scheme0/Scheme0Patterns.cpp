/*
 * Builds scheme 0's chip tables from a key: a per-band shuffle of low-bit positions, the 0/1
 * pattern of every bin and chip for one code, and the raw chips of all 16 high parts for the
 * detector. All draws come from one shared generator state that each builder reseeds. L, c and K
 * all follow from the width, so SetScheme0Width must run first. BuildBandPermutations must run
 * before BuildEncoderPatterns, which reads its rows.
 */
#include "engine/scheme0/Scheme0Patterns.h"

#include "engine/CodeSchedule.h"

namespace tonvane {

std::int32_t BandPermutations[kScheme0Bands][kMaxLowBits];
float EncoderPattern[kScheme0FrameSize][kMaxChips];
std::int32_t DetectorPattern[kScheme0Bands][kMaxChips][kHighParts];

namespace {

std::int32_t gWidth = 0;
std::uint32_t gState = 0;

constexpr std::int32_t kWords2[2][2] = {{1, 1}, {0, 0}};
constexpr std::int32_t kWords4[6][4] = {{1, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1},
                                        {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 1, 0}};

// Draws the codeword of one symbol: only the draw of 32767 can reach `words`.
std::int32_t DrawCodeword(std::int32_t words) {
    std::uint32_t r = static_cast<std::uint32_t>(NextRandom2()) *
                      static_cast<std::uint32_t>(words) / 32767u;
    if (r >= static_cast<std::uint32_t>(words)) r = static_cast<std::uint32_t>(words) - 1;
    return static_cast<std::int32_t>(r);
}

}  // namespace

void SetScheme0Width(std::int32_t w) { gWidth = w; }
std::int32_t Scheme0Width() { return gWidth; }
// The cap at kMaxLowBits keeps the rows of BandPermutations and the encoder's bit array from
// overflowing.
std::int32_t Scheme0LowBits() { return CodeShift(gWidth) > kMaxLowBits ? kMaxLowBits : CodeShift(gWidth); }
std::int32_t Scheme0Chips() { return ChipsPerSymbol(gWidth) * Scheme0LowBits(); }

void SeedRandom2(std::uint32_t seed) { gState = seed; }

std::int32_t NextRandom2() {
    // The state wraps modulo 2^32, and bits 16..30 give outputs 0..32767.
    gState = gState * 214013u + 2531011u;
    return static_cast<std::int32_t>((gState >> 16) & 0x7fffu);
}

std::uint32_t PatternSeed(std::uint32_t key, std::int32_t h) {
    // Wrap-around arithmetic in unsigned 32 bits; the remainder is taken on the signed
    // value (truncating toward zero) and the result used as an unsigned seed.
    const std::uint32_t uh = static_cast<std::uint32_t>(h);
    const std::uint32_t t = uh * (key * kPatternSeedA + kPatternSeedA) * (uh + 2u) +
                            key * (uh * kPatternSeedB + kPatternSeedC);
    const std::int32_t s = static_cast<std::int32_t>(t);
    // A negative s gives a remainder in (-M, 0], which the cast turns into a value above 2^31, so
    // seeds are not confined to 0..M-1.
    return static_cast<std::uint32_t>(s % kPatternSeedM);
}

std::int32_t CodebookWords(std::int32_t c) { return c == 6 ? 12 : c == 4 ? 6 : 2; }

std::int32_t CodebookChip(std::int32_t c, std::int32_t r, std::int32_t i) {
    if (c == 2) return kWords2[r][i];
    if (c == 4) return kWords4[r][i];
    // Each 4-chip word followed by 10, then followed by 01.
    if (i < 4) return kWords4[r / 2][i];
    // Example: r = 5 takes kWords4[2] = 1001 and, since r is odd, the tail 01, giving 100101.
    // Words of 4 or 6 chips hold as many ones as zeros.
    const int tail = r % 2 == 0 ? (i == 4 ? 1 : 0) : (i == 4 ? 0 : 1);
    return tail;
}

void BuildBandPermutations(std::uint32_t key) {
    const int L = Scheme0LowBits();
    SeedRandom2(key);
    for (int j = 0; j < kScheme0Bands; ++j) {
        bool taken[kMaxLowBits] = {};
        for (int k = 0; k < L; ++k) {
            // Takes the b-th place still free. Example with L = 3 and b = 1, 1, 0: place 1 gets 0,
            // then of {0, 2} place 2 gets 1, then place 0 gets 2, so the row is 2 0 1.
            const int b = NextRandom2() % (L - k);
            int place = 0;
            for (int seen = -1;; ++place) {
                if (!taken[place] && ++seen == b) break;
            }
            taken[place] = true;
            BandPermutations[j][place] = k;
        }
    }
}

void BuildEncoderPatterns(std::uint32_t key, std::uint32_t high, std::uint32_t low,
                          const BandTable& table) {
    const int L = Scheme0LowBits();
    const int c = ChipsPerSymbol(gWidth);
    const int K = c * L;
    const int words = CodebookWords(c);
    // Only the low 4 bits of high choose the seed, so this walks the same draws that
    // BuildDetectorPatterns makes for h = high & 15.
    SeedRandom2(PatternSeed(key, static_cast<std::int32_t>(high & 15u)));
    int bit[kMaxLowBits];
    for (int i = 0; i < L; ++i) bit[i] = static_cast<int>((low >> i) & 1u);
    for (int j = 0; j < kScheme0Bands; ++j) {
        int r = 0;
        for (int n = 0; n < K; ++n) {
            if (n % c == 0) r = DrawCodeword(words);
            const int chip = CodebookChip(c, r, n % c);
            // Symbol n / c of band j carries low bit BandPermutations[j][n / c], inverted where
            // the codeword chip is 1. Bins outside every band keep their earlier values.
            const float value = static_cast<float>(bit[BandPermutations[j][n / c]] ^ chip);
            for (int b = table.start[j]; b <= table.end[j]; ++b) EncoderPattern[b][n] = value;
        }
    }
}

void BuildDetectorPatterns(std::uint32_t key) {
    const int L = Scheme0LowBits();
    const int c = ChipsPerSymbol(gWidth);
    const int K = c * L;
    const int words = CodebookWords(c);
    for (int h = 0; h < kHighParts; ++h) {
        SeedRandom2(PatternSeed(key, h));
        for (int j = 0; j < kScheme0Bands; ++j) {
            int r = 0;
            for (int n = 0; n < K; ++n) {
                if (n % c == 0) r = DrawCodeword(words);
                DetectorPattern[j][n][h] = CodebookChip(c, r, n % c);
            }
        }
    }
}

}  // namespace tonvane
