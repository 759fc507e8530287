// Conversion at unusual ratios and channel counts, writing, size fields, limits and paths.
#include "service/wav/WavFile.h"
#include "service/wav/WavFileDetail.h"
#include "tests/wav/WavTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tonvane {
namespace {

using namespace wavtest;
using Handle = std::unique_ptr<WavFile, int (*)(WavFile*)>;

// Closes through a function-pointer deleter; release() hands the pointer back when a test checks
// CloseWavFile itself.
Handle Open(const std::wstring& path, const char* mode) { return Handle(OpenWavFile(path, mode), CloseWavFile); }

// Channel c carries a tone at a frequency of its own, well inside both rates' bands.
double Tone(std::size_t frame, unsigned c, unsigned ch, double rate, double band) {
    // The frequency is band * (c + 1) / (4 * (ch + 1)), which always stays below band / 4. With
    // band 44100 and 2 channels it gives 3675 Hz and 7350 Hz.
    return 0.5 * std::sin(2 * M_PI * band * (c + 1) / (4.0 * (ch + 1)) * static_cast<double>(frame) / rate);
}

std::vector<float> Tones(std::size_t frames, unsigned ch, double rate, double band) {
    std::vector<float> s(frames * ch);
    for (std::size_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < ch; ++c) s[i * ch + c] = static_cast<float>(Tone(i, c, ch, rate, band));
    }
    return s;
}

// Prepares an output handle for WriteWavHeader.
void SetFormat(WavFile* out, unsigned tag, unsigned ch, std::uint32_t rate, unsigned bits) {
    out->formatTag = static_cast<std::uint16_t>(tag);
    out->channels = static_cast<std::uint16_t>(ch);
    out->sampleRate = rate;
    out->bitsPerSample = static_cast<std::uint16_t>(bits);
    out->blockAlign = static_cast<std::uint16_t>(ch * bits / 8);
    out->byteRate = rate * out->blockAlign;
}

// Writes a 32-bit float file at rate. A failed ASSERT returns from this function only, not from
// the calling test.
void WriteFloatFile(const std::wstring& path, unsigned ch, std::uint32_t rate, const std::vector<float>& s) {
    Handle out = Open(path, "wb");
    ASSERT_TRUE(out);
    SetFormat(out.get(), 3, ch, rate, 32);
    ASSERT_EQ(WriteWavHeader(out.get()), 0);
    ASSERT_EQ(WriteWavSamples(s.data(), s.size(), out.get(), rate, true), 0);
    ASSERT_EQ(CloseWavFile(out.release()), 0);
}

// The destination is never written past its capacity, whole frames come out
// in channel order, and the stream keeps its length, at any ratio.
TEST(WavResample, RatiosChannelCountsAndCapacities) {
    // count is the number of samples asked for per call and capacity the destination's size in
    // samples. The case with 6 channels and capacity 999 needs rounding down to whole frames,
    // since 999 is not a multiple of 6.
    struct Case {
        unsigned ch;
        std::uint32_t fileRate, rate;
        std::size_t count, capacity;
    } cases[] = {
        {3, 44100, 48000, 65536, 524288}, {5, 44100, 48000, 65536, 524288}, {7, 48000, 16000, 65536, 524288},
        {2, 1000, 48000, 65536, 524288},  {2, 1000, 48000, 65536, 65536},   {1, 8000, 96000, 65536, 1000},
        {2, 192000, 8000, 65536, 524288}, {6, 44100, 48000, 1000, 999},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ch << " ch " << c.fileRate << " -> " << c.rate << " capacity "
                                        << c.capacity);
        const double band = std::min(c.fileRate, c.rate);
        // At least 4000 frames, or an eighth of a second when that is longer.
        const std::size_t frames = std::max<std::size_t>(c.fileRate / 8, 4000);
        WriteFloatFile(dir.Wide(L"t.wav"), c.ch, c.fileRate, Tones(frames, c.ch, c.fileRate, band));
        Handle in = Open(dir.Wide(L"t.wav"), "rb");
        ASSERT_TRUE(in);
        const float guard = 12345.0f;
        // 64 guard values sit past the capacity and must never change.
        std::vector<float> dest(c.capacity + 64, guard), got;
        for (;;) {
            std::size_t n = ReadWavSamples(dest.data(), c.count, in.get(), c.rate, c.capacity);
            ASSERT_LE(n, c.capacity);
            ASSERT_EQ(n % c.ch, 0u);
            ASSERT_TRUE(std::all_of(dest.end() - 64, dest.end(), [&](float v) { return v == guard; }));
            if (n == 0) break;
            got.insert(got.end(), dest.begin(), dest.begin() + static_cast<long>(n));
        }
        const std::size_t gotFrames = got.size() / c.ch;
        // For example, 2 channels at 1000 Hz: 4000 frames read at 48000 should give 192000.
        EXPECT_NEAR(static_cast<double>(gotFrames), static_cast<double>(frames) * c.rate / c.fileRate, 1.0);
        // 64 frames, widened by the upsampling factor; for 1000 to 48000 that is 64 * 48 = 3072
        // frames.
        const std::size_t margin = 64 * std::max<std::size_t>(1, c.rate / c.fileRate);
        double worst = 0;
        for (std::size_t i = margin; i + margin < gotFrames; ++i) {
            for (unsigned k = 0; k < c.ch; ++k) {
                worst = std::max(worst, std::fabs(got[i * c.ch + k] - Tone(i, k, c.ch, c.rate, band)));
            }
        }
        EXPECT_LT(worst, 1e-3);
    }
}

// Both header kinds describe the file after every write; the converter's tail is written.
TEST(WavWrite, SizeFieldsAfterEveryWriteAndConvertedTail) {
    // The copied header is 12 + 26 (fmt) + 12 (fact) + 8 = 58 bytes, with the data size at 54 and
    // the fact value at 46. The fresh header is 44 bytes with the data size at 40.
    ScratchDir dir;
    // A sox-style float header of 58 bytes: "fmt " of 18 bytes and a "fact" chunk.
    Bytes fmt = FmtBody(3, 2, 44100, 32);
    Put16(fmt, 0);
    Bytes fact;
    Put32(fact, 20000);
    Bytes chunks;
    PutChunk(chunks, "fmt ", fmt);
    PutChunk(chunks, "fact", fact);
    const std::vector<float> source = Tones(20000, 2, 44100, 44100);
    PutChunk(chunks, "data", Bytes(reinterpret_cast<const unsigned char*>(source.data()),
                                   reinterpret_cast<const unsigned char*>(source.data() + source.size())));
    WriteBytes(dir / "in.wav", Riff(chunks));

    for (bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "copied header" : "fresh header");
        Handle in = Open(dir.Wide(L"in.wav"), "rb");
        ASSERT_TRUE(in);
        Handle out = Open(dir.Wide(L"out.wav"), "wb");
        ASSERT_TRUE(out);
        if (copied) {
            ASSERT_EQ(CopyWavHeader(out.get(), in.get(), 44100), 0);
        } else {
            SetFormat(out.get(), 1, 2, 44100, 16);
            ASSERT_EQ(WriteWavHeader(out.get()), 0);
        }
        const std::size_t header = copied ? 58 : 44;
        // The job works at 48 kHz; the file keeps 44.1 kHz.
        const std::vector<float> job = Tones(48000, 2, 48000, 44100);
        std::size_t at = 0, step = 1;
        while (at < job.size()) {
            // step runs 3, 9, 27, … mod 7919, so chunk sizes vary; doubling keeps each chunk to
            // whole stereo frames.
            std::size_t n = std::min(job.size() - at, 2 * (step = step * 3 % 7919));
            ASSERT_EQ(WriteWavSamples(job.data() + at, n, out.get(), 48000, false), 0);
            at += n;
            Bytes b = ReadBytes(dir / "out.wav");
            ASSERT_EQ(Get32(b, 4), b.size() - 8);
            // After each write, the data size field matches dataBytes and the file ends exactly at
            // the data, with nothing left unwritten.
            ASSERT_EQ(Get32(b, header - 4), out->dataBytes);
            ASSERT_EQ(b.size(), header + out->dataBytes);
            // The copied "fact" chunk counts this file's frames, not the input's 20000.
            if (copied) ASSERT_EQ(Get32(b, 46), out->dataBytes / 8);
        }
        // A final call with no samples writes the converter's remaining tail.
        ASSERT_EQ(WriteWavSamples(nullptr, 0, out.get(), 48000, true), 0);
        ASSERT_EQ(CloseWavFile(out.release()), 0);

        Bytes b = ReadBytes(dir / "out.wav");
        if (copied) EXPECT_EQ(Get32(b, 46), b.size() > header ? (b.size() - header) / 8 : 0);
        EXPECT_EQ(Get32(b, 24), 44100u);
        // Copied float stereo uses 8 bytes per frame and the fresh 16-bit stereo header 4.
        EXPECT_EQ(Get32(b, 28), 44100u * (copied ? 8 : 4));
        Handle back = Open(dir.Wide(L"out.wav"), "rb");
        ASSERT_TRUE(back);
        EXPECT_NEAR(static_cast<double>(back->frameCount), 44100.0, 1.0);
        std::vector<float> got = ReadAll(back.get(), 44100);
        double worst = 0;
        for (std::size_t i = 100; i + 100 < got.size() / 2; ++i) {
            for (unsigned k = 0; k < 2; ++k) worst = std::max(worst, std::fabs(got[2 * i + k] - Tone(i, k, 2, 44100, 44100)));
        }
        // The fresh 16-bit file may be off by one more quantisation step, 1/32768.
        EXPECT_LT(worst, copied ? 1e-3 : 1e-3 + 1.0 / 32768);
    }
}

TEST(WavWrite, ErrorsAndTheSizeLimitReachTheCaller) {
    // Every write to /dev/full fails once stdio flushes.
    Handle full = Open(L"/dev/full", "wb");
    ASSERT_TRUE(full);
    SetFormat(full.get(), 1, 2, 48000, 16);
    EXPECT_NE(WriteWavHeader(full.get()), 0);
    std::vector<float> s(4800, 0.25f);
    EXPECT_NE(WriteWavSamples(s.data(), s.size(), full.get(), 48000, false), 0);
    EXPECT_NE(CloseWavFile(full.release()), 0);

    // Fields that describe no valid format are refused rather than written.
    ScratchDir dir;
    Handle bad = Open(dir.Wide(L"bad.wav"), "wb");
    ASSERT_TRUE(bad);
    SetFormat(bad.get(), 1, 2, 48000, 16);
    // Two 16-bit channels need an align of 4, so 3 describes no format; the header is refused, and
    // the later sample write fails as well.
    bad->blockAlign = 3;
    EXPECT_NE(WriteWavHeader(bad.get()), 0);
    EXPECT_NE(WriteWavSamples(s.data(), s.size(), bad.get(), 48000, false), 0);

    // Writing stops at the largest size the RIFF field may describe, on a whole
    // frame, with room for the pad byte; later writes keep failing.
    struct Case {
        unsigned ch, bits;
        std::uint64_t limit, expectedData;
    } cases[] = {{2, 16, 44 - 8 + 1000, 996}, {1, 8, 44 - 8 + 1001, 1000}, {1, 8, 44 - 8 + 1000, 999}};
    // limit is the largest RIFF size allowed, so limit - 36 bytes are left after the header. With
    // 1001 left, 1000 bytes of 8-bit mono fit with no pad needed. With 1000 left, 999 data bytes
    // plus the pad byte fill it exactly. Every later write and the close report failure, yet the
    // file on disk stays consistent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Handle out = Open(dir.Wide(L"limit.wav"), "wb");
        ASSERT_TRUE(out);
        SetFormat(out.get(), 1, c.ch, 8000, c.bits);
        wavdetail::SetWavSizeLimit(out.get(), c.limit);
        ASSERT_EQ(WriteWavHeader(out.get()), 0);
        EXPECT_EQ(WriteWavSamples(s.data(), 200, out.get(), 8000, false), 0);
        EXPECT_NE(WriteWavSamples(s.data(), s.size(), out.get(), 8000, false), 0);
        EXPECT_EQ(out->dataBytes, c.expectedData);
        EXPECT_NE(WriteWavSamples(s.data(), 2, out.get(), 8000, true), 0);
        EXPECT_NE(CloseWavFile(out.release()), 0);
        Bytes b = ReadBytes(dir / "limit.wav");
        EXPECT_EQ(b.size(), 44 + c.expectedData + (c.expectedData & 1));
        EXPECT_EQ(Get32(b, 4), b.size() - 8);
        EXPECT_LE(Get32(b, 4), c.limit);
        EXPECT_EQ(Get32(b, 40), c.expectedData);
    }
}

TEST(WavWrite, HugeChunksBeforeTheDataAreNotCopied) {
    // The JUNK chunk of kSavedHeaderCap bytes is left out of the copy. The other chunks keep their
    // order and contents, and the copied fmt chunk gets the new rate, 16000. The one sample
    // written, 0.5, gives the same bytes 00 40 as the input.
    ScratchDir dir;
    Bytes chunks;
    PutChunk(chunks, "LIST", Bytes(10, 'a'));
    PutChunk(chunks, "JUNK", Bytes(wavdetail::kSavedHeaderCap, 0));
    PutChunk(chunks, "fmt ", FmtBody(1, 1, 8000, 16));
    PutChunk(chunks, "cue ", Bytes(4, 'c'));
    PutChunk(chunks, "data", Bytes{0x00, 0x40});
    WriteBytes(dir / "in.wav", Riff(chunks));
    Handle in = Open(dir.Wide(L"in.wav"), "rb");
    ASSERT_TRUE(in);
    Handle out = Open(dir.Wide(L"out.wav"), "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(CopyWavHeader(out.get(), in.get(), 16000), 0);
    const float v = 0.5f;
    ASSERT_EQ(WriteWavSamples(&v, 1, out.get(), 16000, true), 0);
    ASSERT_EQ(CloseWavFile(out.release()), 0);

    Bytes expect;
    PutChunk(expect, "LIST", Bytes(10, 'a'));
    PutChunk(expect, "fmt ", FmtBody(1, 1, 16000, 16));
    PutChunk(expect, "cue ", Bytes(4, 'c'));
    PutChunk(expect, "data", Bytes{0x00, 0x40});
    EXPECT_EQ(ReadBytes(dir / "out.wav"), Riff(expect));
}

TEST(WavPaths, NonAsciiNamesOpenReadAndWrite) {
    // Each wide name is written, found on disk under its UTF-8 spelling, and read back unchanged;
    // the last one includes a character outside the Basic Multilingual Plane.
    ScratchDir dir;
    const std::vector<float> s = {0.25f, -0.5f};
    struct Name {
        const wchar_t* wide;
        const char* utf8;
    } names[] = {{L"\u00DCbung.wav", "\xC3\x9C" "bung.wav"},
                 {L"\u0417\u0430\u043F\u0438\u0441\u044C.wav", "\xD0\x97\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C.wav"},
                 {L"\u9332\u97F3 \U0001F3B5.wav", "\xE9\x8C\xB2\xE9\x9F\xB3 \xF0\x9F\x8E\xB5.wav"}};
    for (const Name& n : names) {
        SCOPED_TRACE(n.utf8);
        WriteFloatFile(dir.Wide(n.wide), 1, 8000, s);
        EXPECT_TRUE(std::filesystem::exists(dir / n.utf8));
        Handle in = Open(dir.Wide(n.wide), "rb");
        ASSERT_TRUE(in);
        EXPECT_EQ(ReadAll(in.get(), 8000), s);
    }
}

TEST(WavRates, SupportedRatios) {
    // The accepted pairs reach a ratio of 48 upward (1000 to 48000) and 24 downward (192000 to
    // 8000); 100 Hz on either side is refused, and so is a rate of 0.
    EXPECT_TRUE(WavRateSupported(48000, 48000));
    EXPECT_TRUE(WavRateSupported(1000, 48000));
    EXPECT_TRUE(WavRateSupported(192000, 8000));
    EXPECT_FALSE(WavRateSupported(100, 48000));
    EXPECT_FALSE(WavRateSupported(48000, 100));
    EXPECT_FALSE(WavRateSupported(0, 0));
    EXPECT_FALSE(WavRateSupported(48000, 0));
}

}  // namespace
}  // namespace tonvane

namespace tonvane {
namespace {

// Files past 4 GiB (sparse, so they cost no disk): a streaming size runs to the
// end of the file in 64-bit arithmetic; a stated size is kept.
TEST(WavOpen, InputsLargerThanFourGiB) {
    // resize_file extends the file with zeros after the one real frame, so only the first frame
    // holds sound. Without a size (0xFFFFFFFF) the frame count is (5 GiB + 6) / 4 = 1342177281,
    // rounded down to whole 4-byte frames. The stated size of 16 gives 4 frames.
    ScratchDir dir;
    const std::uint64_t dataBytes = (5ull << 30) + 6;
    struct Case {
        std::uint32_t sizeField;
        std::uint64_t frames;
    } cases[] = {{0xFFFFFFFFu, dataBytes / 4}, {16, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeField);
        Bytes chunks;
        PutChunk(chunks, "fmt ", FmtBody(1, 2, 48000, 16));
        chunks.insert(chunks.end(), {'d', 'a', 't', 'a'});
        Put32(chunks, c.sizeField);
        chunks.insert(chunks.end(), {0x00, 0x40, 0x00, 0xC0});
        WriteBytes(dir / "big.wav", Riff(chunks));
        std::error_code ec;
        std::filesystem::resize_file(dir / "big.wav", 44 + dataBytes, ec);
        if (ec) GTEST_SKIP() << "no room for a sparse 5 GiB file";
        Handle in = Open(dir.Wide(L"big.wav"), "rb");
        ASSERT_TRUE(in);
        EXPECT_EQ(in->frameCount, c.frames);
        float first[2];
        // The first frame is 0x4000 and 0xC000, which read as 0.5 and -0.5.
        ASSERT_EQ(ReadWavSamples(first, 2, in.get(), 48000), 2u);
        EXPECT_EQ(first[0], 0.5f);
        EXPECT_EQ(first[1], -0.5f);
    }
}

}  // namespace
}  // namespace tonvane
