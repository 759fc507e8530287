/*
 * Tests the WAV reader and writer through its handle API: OpenWavFile with "rb" or "wb",
 * ReadWavSamples and WriteWavSamples at a requested rate, WriteWavHeader or CopyWavHeader, then
 * CloseWavFile. Inputs are built byte by byte with the wavtest helpers and written to a scratch
 * folder. Outputs are read back as raw bytes and checked at fixed offsets of the 44-byte canonical
 * layout: the RIFF size at 4, the data size at 40 and samples from 44. The tests cover decoding,
 * clipping, round trips, resampling, malformed and truncated headers, inputs that grow after
 * opening, and open errors.
 */
#include "service/wav/WavFile.h"
#include "service/wav/WavFileDetail.h"
#include "tests/wav/WavTestUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <limits>

namespace tonvane {
namespace {

using namespace wavtest;

// Deleter so a Handle closes its file on every exit path. Tests that must check CloseWavFile's
// result call release() first, so the file is not closed twice.
struct Closer {
    void operator()(WavFile* h) const { CloseWavFile(h); }
};
using Handle = std::unique_ptr<WavFile, Closer>;

// Overwrites dir/name each time it is called and returns a null Handle when the open fails.
Handle OpenBytes(const ScratchDir& dir, const Bytes& bytes, const std::string& name = "in.wav") {
    WriteBytes(dir / name, bytes);
    return Handle(OpenWavFile(Wide(dir / name), "rb"));
}

// Interleaved samples at index i * channels + c; channel c plays freq * (c + 1) so every channel
// differs, for example 440 Hz and 880 Hz for two channels at freq 440.
std::vector<float> Sine(std::size_t frames, unsigned channels, double freq, double rate, double amp = 0.5) {
    std::vector<float> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            s[i * channels + c] = static_cast<float>(amp * std::sin(2 * M_PI * freq * (c + 1) * i / rate));
        }
    }
    return s;
}

TEST(WavDecode, KnownSampleValues) {
    // Each case is one mono frame. The expectations show full scale as 2^(bits-1) with the
    // negative extreme at exactly -1: little-endian FF 7F is 32767/32768, and 8-bit samples are
    // unsigned around 128. The 32- and 64-bit cases match integer scaling: 0x40000000 is 2^30 of
    // 2^31, giving 0.5.
    struct Case {
        unsigned bits;
        Bytes data;
        float expected;
    } cases[] = {
        {16, {0xFF, 0x7F}, 32767.0f / 32768.0f},
        {16, {0x00, 0x80}, -1.0f},
        {24, {0x00, 0x00, 0x80}, -1.0f},
        {24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
        {8, {128}, 0.0f},
        {8, {0}, -1.0f},
        {32, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {64, {0, 0, 0, 0, 0x00, 0x00, 0x00, 0xC0}, -0.5f},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Handle h = OpenBytes(dir, SimpleWav(1, 1, 8000, c.bits, c.data));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->frameCount, 1u);
        // Preset to 99 so a read that stores nothing is caught; the second read must return 0 at
        // the end of the data.
        float v = 99;
        ASSERT_EQ(ReadWavSamples(&v, 1, h.get(), 8000), 1u);
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(ReadWavSamples(&v, 1, h.get(), 8000), 0u);
    }
}

// Writes `samples` with a fresh header and returns the file's bytes.
Bytes WriteFresh(const ScratchDir& dir, unsigned tag, unsigned bits, unsigned channels,
                 const std::vector<float>& samples, std::uint32_t rate = 8000) {
    // Fills the format fields by hand, with blockAlign = channels * bits / 8 and byteRate = rate *
    // blockAlign; for 2 channels of 16 bits at 48000 that gives 4 and 192000. The final true marks
    // the last write, and release() lets the close's result be checked.
    auto path = dir / "out.wav";
    Handle out(OpenWavFile(Wide(path), "wb"));
    EXPECT_TRUE(out);
    out->formatTag = static_cast<std::uint16_t>(tag);
    out->channels = static_cast<std::uint16_t>(channels);
    out->sampleRate = rate;
    out->bitsPerSample = static_cast<std::uint16_t>(bits);
    out->blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    out->byteRate = rate * out->blockAlign;
    EXPECT_EQ(WriteWavHeader(out.get()), 0);
    EXPECT_EQ(WriteWavSamples(samples.data(), samples.size(), out.get(), rate, true), 0);
    EXPECT_EQ(CloseWavFile(out.release()), 0);
    return ReadBytes(path);
}

// The header from WritePcm16WavHeader, followed by the same samples, must match WriteFresh's
// hand-filled file byte for byte. On a read handle or on null it returns nonzero and leaves the
// input's sample rate unchanged.
TEST(WavEncode, Pcm16HeaderIsTheHeaderOfItsFieldsAndOnlyForOutputs) {
    ScratchDir dir;
    const std::vector<float> samples = {0.25f, -0.25f, 0.5f, -0.5f};
    const Bytes filled = WriteFresh(dir, 1, 16, 2, samples, 48000);

    const auto path = dir / "pcm16.wav";
    Handle out(OpenWavFile(Wide(path), "wb"));
    ASSERT_TRUE(out);
    ASSERT_EQ(WritePcm16WavHeader(out.get(), 48000, 2), 0);
    EXPECT_EQ(out->blockAlign, 4);
    EXPECT_EQ(out->byteRate, 192000u);
    ASSERT_EQ(WriteWavSamples(samples.data(), samples.size(), out.get(), 48000, true), 0);
    ASSERT_EQ(CloseWavFile(out.release()), 0);
    EXPECT_EQ(ReadBytes(path), filled);

    Handle in(OpenWavFile(Wide(path), "rb"));
    ASSERT_TRUE(in);
    EXPECT_NE(WritePcm16WavHeader(in.get(), 8000, 1), 0);
    EXPECT_EQ(in->sampleRate, 48000u);
    EXPECT_NE(WritePcm16WavHeader(nullptr, 8000, 1), 0);
}

TEST(WavEncode, RoundsAndClipsAtThirtyTwoBits) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> in = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, std::nanf(""), inf, -inf, -0.5f / 32768};
    ScratchDir dir;
    // 16-bit output: 1.0 would be 32768, so it clips to 0x7FFF, -1.0 becomes 0x8000 and 0.5
    // becomes 0x4000. The last input, -0.5/32768, is -32768 at 32 bits, 0xFFFF8000, whose top half
    // is 0xFFFF.
    Bytes b = WriteFresh(dir, 1, 16, 1, in);
    ASSERT_EQ(b.size(), 44u + 2 * in.size());
    // Reads sample i as a little-endian u16 after the 44-byte header.
    auto at = [&](std::size_t i) { return static_cast<unsigned>(b[44 + 2 * i] | (b[45 + 2 * i] << 8)); };
    EXPECT_EQ(at(0), 0x7FFFu);
    EXPECT_EQ(at(1), 0x8000u);
    EXPECT_EQ(at(2), 0x4000u);
    EXPECT_EQ(at(3), 0x7FFFu);
    EXPECT_EQ(at(4), 0x8000u);
    EXPECT_EQ(at(5), 0u);  // non-finite samples are silence
    EXPECT_EQ(at(6), 0u);
    EXPECT_EQ(at(7), 0u);
    EXPECT_EQ(at(8), 0xFFFFu);  // rounded at 32 bits, then the top half kept

    // Same samples as 32-bit float: out-of-range values pass through, and NaN and +infinity are
    // written as 0.
    Bytes f = WriteFresh(dir, 3, 32, 1, in);
    float v[9];
    std::memcpy(v, f.data() + 44, sizeof v);
    EXPECT_EQ(v[3], 2.0f);  // float output keeps out-of-range values
    EXPECT_EQ(v[5], 0.0f);
    EXPECT_EQ(v[6], 0.0f);
}

// Every writable format: fresh header, read back at the file's rate.
TEST(WavRoundTrip, EveryFormatAndChannelCount) {
    // Integer formats may differ by one quantisation step, for example 1/32768 at 16 bits; 32-bit
    // integers are limited by float precision instead, and float formats must round-trip exactly.
    struct Case {
        unsigned tag, bits;
        float tolerance;
    } cases[] = {{1, 8, 1.0f / 128}, {1, 16, 1.0f / 32768}, {1, 24, 1.0f / 8388608},
                 {1, 32, 1e-7f},     {3, 32, 0.0f},         {3, 64, 0.0f}};
    ScratchDir dir;
    for (const Case& c : cases) {
        for (unsigned ch : {1u, 2u, 3u, 6u, 8u}) {
            SCOPED_TRACE(testing::Message() << "tag " << c.tag << " bits " << c.bits << " ch " << ch);
            const std::size_t frames = 1001;  // odd, so 8-bit mono needs a pad byte
            std::vector<float> sig = Sine(frames, ch, 440, 8000);
            Bytes b = WriteFresh(dir, c.tag, c.bits, ch, sig);
            // Payload bytes without the pad. For 8-bit mono that is 1001, so the file is 44 + 1001
            // + 1 = 1046 bytes, its RIFF size 1038 and its data field 1001.
            const std::size_t data = frames * ch * c.bits / 8;
            ASSERT_EQ(b.size(), 44 + data + (data & 1));
            EXPECT_EQ(Get32(b, 4), b.size() - 8);
            EXPECT_EQ(Get32(b, 40), data);
            Handle in(OpenWavFile(Wide(dir / "out.wav"), "rb"));
            ASSERT_TRUE(in);
            EXPECT_EQ(in->frameCount, frames);
            // Read at the file's own rate, so no conversion takes place.
            std::vector<float> back = ReadAll(in.get(), 8000);
            ASSERT_EQ(back.size(), sig.size());
            for (std::size_t i = 0; i < sig.size(); ++i) ASSERT_NEAR(back[i], sig[i], c.tolerance) << i;
        }
    }
}

TEST(WavRoundTrip, SixteenBitCopyIsBitExact) {
    // Copies a file that carries an odd-sized LIST chunk using CopyWavHeader and same-rate reads
    // and writes. The output must equal the source exactly, so the copied header keeps LIST and
    // its pad byte, and 16-bit samples survive the trip through float. i * 7919 mod 65536 spreads
    // the values over the whole 16-bit range, negatives included.
    ScratchDir dir;
    Bytes data;
    for (unsigned i = 0; i < 4000; ++i) Put16(data, (i * 7919u) & 0xFFFF);
    Bytes list = {'I', 'N', 'F', 'O', 'x'};  // odd size: the pad byte must survive
    Bytes c;
    PutChunk(c, "fmt ", FmtBody(1, 2, 44100, 16));
    PutChunk(c, "LIST", list);
    PutChunk(c, "data", data);
    Bytes src = Riff(c);
    WriteBytes(dir / "in.wav", src);
    Handle in(OpenWavFile(Wide(dir / "in.wav"), "rb"));
    ASSERT_TRUE(in);
    Handle out(OpenWavFile(Wide(dir / "out.wav"), "wb"));
    ASSERT_TRUE(out);
    ASSERT_EQ(CopyWavHeader(out.get(), in.get(), 44100), 0);
    std::vector<float> buf(65536);
    for (;;) {
        // Takes 1000 samples at a time; the call that gets 0 samples passes true as the final flag
        // and ends the loop.
        std::size_t n = ReadWavSamples(buf.data(), 1000, in.get(), 44100);
        ASSERT_EQ(WriteWavSamples(buf.data(), n, out.get(), 44100, n == 0), 0);
        if (n == 0) break;
    }
    EXPECT_EQ(CloseWavFile(out.release()), 0);
    EXPECT_EQ(ReadBytes(dir / "out.wav"), src);
}

TEST(WavResample, BlockConvertedWholeAndNothingLostAtTheEnd) {
    // Stereo float at 44100 read at 48000. The fifth argument is the destination capacity and the
    // count, 65536, is 32768 frames. The first call should give about 32768 * 48000 / 44100,
    // roughly 35667 frames, and the whole stream about 100000 * 48000 / 44100, roughly 108844
    // frames.
    ScratchDir dir;
    const std::size_t frames = 100000;
    std::vector<float> sig = Sine(frames, 2, 1000, 44100);
    WriteFresh(dir, 3, 32, 2, sig, 44100);
    Handle in(OpenWavFile(Wide(dir / "out.wav"), "rb"));
    ASSERT_TRUE(in);
    std::vector<float> buf(524288);
    std::size_t first = ReadWavSamples(buf.data(), 65536, in.get(), 48000, buf.size());
    // All 32,768 input frames of the first block are converted in one call.
    EXPECT_NEAR(static_cast<double>(first) / 2, 32768.0 * 48000 / 44100, 64);
    std::vector<float> rest = ReadAll(in.get(), 48000);
    const double total = (first + rest.size()) / 2.0;
    EXPECT_NEAR(total, frames * 48000.0 / 44100, 2);
}

TEST(WavResample, OnlyTheFirstChannelConvertedGivesItsSamplesUnchanged) {
    // Two handles on one file; only the second is limited to its first channel. Asking for 0
    // channels, or for 3 from a two-channel file, is refused. The limited stream must still come
    // out in pairs, with its first channel bit-identical to the full conversion (memcmp, so even a
    // sign-of-zero difference counts) and its second channel all zeros.
    ScratchDir dir;
    const std::size_t frames = 100000;
    WriteFresh(dir, 1, 16, 2, Sine(frames, 2, 1000, 44100), 44100);
    Handle all(OpenWavFile(Wide(dir / "out.wav"), "rb"));
    Handle first(OpenWavFile(Wide(dir / "out.wav"), "rb"));
    ASSERT_TRUE(all && first);
    EXPECT_FALSE(ConvertWavInputChannels(first.get(), 0));
    EXPECT_FALSE(ConvertWavInputChannels(first.get(), 3));
    ASSERT_TRUE(ConvertWavInputChannels(first.get(), 1));
    const std::vector<float> both = ReadAll(all.get(), 48000);
    const std::vector<float> left = ReadAll(first.get(), 48000);
    // The converter's flush may end the one-channel stream a frame earlier.
    ASSERT_GE(left.size() + 2, both.size());
    ASSERT_LE(left.size(), both.size());
    ASSERT_EQ(left.size() % 2, 0u);
    std::size_t differing = 0, nonzero = 0;
    for (std::size_t i = 0; i < left.size(); i += 2) {
        if (std::memcmp(&left[i], &both[i], sizeof(float)) != 0) ++differing;
        if (left[i + 1] != 0.0f) ++nonzero;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(nonzero, 0u);
}

}  // namespace
}  // namespace tonvane

namespace tonvane {
namespace {

// Little-endian 16-bit values; negatives wrap through & 0xFFFF, so -0x4000 becomes 0xC000.
Bytes Pcm16(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) Put16(b, static_cast<unsigned>(v) & 0xFFFF);
    return b;
}

// A RIFF file holding only a fmt chunk and a data chunk, in that order.
Bytes WithFmt(const Bytes& fmtBody, const Bytes& data) {
    Bytes c;
    PutChunk(c, "fmt ", fmtBody);
    PutChunk(c, "data", data);
    return Riff(c);
}

// Replaces the u32 at `at`.
Bytes Patched32(Bytes b, std::size_t at, std::uint32_t v) {
    // Takes b by value, so the caller's bytes are left as they were; the value is written
    // little-endian.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    return b;
}

// Bytes 12 and 13 of a fmt body hold the block align, so this can state an align that is not
// channels * bits / 8.
Bytes Fmt(unsigned tag, unsigned ch, std::uint32_t rate, unsigned bits, unsigned align) {
    Bytes f = FmtBody(tag, ch, rate, bits);
    f[12] = static_cast<unsigned char>(align);
    f[13] = static_cast<unsigned char>(align >> 8);
    return f;
}

TEST(WavOpen, MalformedAndUnusualHeaders) {
    const Bytes data = Pcm16({0x4000, -0x4000, 0x2000, -0x2000});  // 2 stereo frames
    const Bytes good = SimpleWav(1, 2, 8000, 16, data);
    // The data size sits at offset 40: 12 bytes of RIFF/WAVE, 24 of fmt chunk, then "data".
    const std::size_t dataSizeAt = 40;
    Bytes noData;
    PutChunk(noData, "fmt ", FmtBody(1, 2, 8000, 16));
    Bytes noFmt;
    PutChunk(noFmt, "data", data);
    Bytes shortFmt = FmtBody(1, 2, 8000, 16);
    shortFmt.resize(8);
    Bytes ext18 = ExtensibleFmtBody(2, 8000, 16, 1);
    // Keeps the extensible body's extension-size field but cuts off the extension itself.
    ext18.resize(18);
    Bytes pastEnd;
    PutChunk(pastEnd, "fmt ", FmtBody(1, 2, 8000, 16));
    // A LIST chunk header claiming 0x10000000 bytes with nothing after it.
    pastEnd.insert(pastEnd.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 0x10});
    Bytes trailing;
    PutChunk(trailing, "fmt ", FmtBody(1, 2, 8000, 16));
    PutChunk(trailing, "data", data);
    // Chunk bytes that must not be read as samples.
    PutChunk(trailing, "LIST", Bytes(40, 0x7F));
    Bytes fmt18 = FmtBody(1, 2, 8000, 16);
    // A 16-byte PCM body plus an extension size of 0.
    Put16(fmt18, 0);
    Bytes floats;
    // Float bytes copied in host byte order.
    for (float v : {0.5f, -0.5f, 0.25f, -0.25f}) {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        floats.insert(floats.end(), p, p + 4);
    }
    Bytes truncatedData = good;
    truncatedData.resize(good.size() - 3);  // one frame and a partial one left

    // opens, frames and samples are what OpenWavFile, frameCount and reading at 8000 Hz should
    // give; for example 0x4000/32768 = 0.5. A data size of 0 or 0xFFFFFFFF reads to the end of the
    // file, a size past the end stops at what is there, and a size of 4 gives one stereo frame.
    struct Case {
        const char* name;
        Bytes bytes;
        bool opens;
        std::uint64_t frames;
        std::vector<float> samples;
    } cases[] = {
        {"empty", {}, false, 0, {}},
        {"truncated RIFF header", Bytes(good.begin(), good.begin() + 8), false, 0, {}},
        {"not RIFF", [&] { Bytes b = good; b[3] = 'X'; return b; }(), false, 0, {}},
        {"not WAVE", [&] { Bytes b = good; b[8] = 'A'; return b; }(), false, 0, {}},
        {"truncated chunk header", Bytes(good.begin(), good.begin() + 40), false, 0, {}},
        {"no data chunk", Riff(noData), false, 0, {}},
        {"no fmt chunk", Riff(noFmt), false, 0, {}},
        {"fmt shorter than 16", WithFmt(shortFmt, data), false, 0, {}},
        {"rate 0", WithFmt(FmtBody(1, 2, 0, 16), data), false, 0, {}},
        {"rate above 768000", WithFmt(FmtBody(1, 2, 768001, 16), data), false, 0, {}},
        {"0 channels", WithFmt(FmtBody(1, 0, 8000, 16), data), false, 0, {}},
        {"9 channels", WithFmt(FmtBody(1, 9, 8000, 16), Bytes(36, 0)), false, 0, {}},
        {"0 bits", WithFmt(Fmt(1, 2, 8000, 0, 4), data), false, 0, {}},
        {"12 bits", WithFmt(Fmt(1, 2, 8000, 12, 4), data), false, 0, {}},
        {"4 bits", WithFmt(Fmt(1, 2, 8000, 4, 1), data), false, 0, {}},
        {"72 bits", WithFmt(FmtBody(1, 1, 8000, 72), Bytes(18, 0)), false, 0, {}},
        {"16-bit float", WithFmt(FmtBody(3, 2, 8000, 16), data), false, 0, {}},
        {"block align too large", WithFmt(Fmt(1, 2, 8000, 16, 8), data), false, 0, {}},
        {"A-law", WithFmt(FmtBody(6, 2, 8000, 8), data), false, 0, {}},
        {"ADPCM", WithFmt(FmtBody(2, 2, 8000, 16), data), false, 0, {}},
        {"extensible, unknown sub-format", WithFmt(ExtensibleFmtBody(2, 8000, 16, 6), data), false, 0, {}},
        {"extensible, foreign GUID", [&] { Bytes f = ExtensibleFmtBody(2, 8000, 16, 1); f[39] ^= 1; return WithFmt(f, data); }(), false, 0, {}},
        {"extensible without its extension", WithFmt(ext18, data), false, 0, {}},
        {"chunk size past the end", Riff(pastEnd), false, 0, {}},
        {"fmt with an empty extension", WithFmt(fmt18, data), true, 2, {0.5f, -0.5f, 0.25f, -0.25f}},
        {"extensible PCM", WithFmt(ExtensibleFmtBody(2, 8000, 16, 1), data), true, 2, {0.5f, -0.5f, 0.25f, -0.25f}},
        {"extensible float", WithFmt(ExtensibleFmtBody(2, 8000, 32, 3), floats), true, 2, {0.5f, -0.5f, 0.25f, -0.25f}},
        {"data size 0xFFFFFFFF", Patched32(good, dataSizeAt, 0xFFFFFFFFu), true, 2, {0.5f, -0.5f, 0.25f, -0.25f}},
        {"data size 0", Patched32(good, dataSizeAt, 0), true, 2, {0.5f, -0.5f, 0.25f, -0.25f}},
        {"data size past the end", Patched32(good, dataSizeAt, 1000000), true, 2, {0.5f, -0.5f, 0.25f, -0.25f}},
        {"data size of one frame", Patched32(good, dataSizeAt, 4), true, 1, {0.5f, -0.5f}},
        {"truncated data", truncatedData, true, 1, {0.5f, -0.5f}},
        {"chunk after the data", Riff(trailing), true, 2, {0.5f, -0.5f, 0.25f, -0.25f}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = OpenBytes(dir, c.bytes);
        ASSERT_EQ(h != nullptr, c.opens);
        if (!h) continue;
        EXPECT_EQ(h->frameCount, c.frames);
        EXPECT_EQ(ReadAll(h.get(), 8000), c.samples);
        // Reading again, even at another rate, gives nothing once the end has been reached.
        EXPECT_EQ(ReadAll(h.get(), 16000), std::vector<float>{});  // stays at the end
    }
}

// A file cut short before it is opened holds fewer frames than its header gives: the
// input has the frames it holds and keeps the count its header gave.
TEST(WavOpen, AHeaderLongerThanItsDataKeepsWhatItGives) {
    const Bytes data = Pcm16({0x4000, -0x4000, 0x2000, -0x2000});  // 2 stereo frames
    const Bytes good = SimpleWav(1, 2, 8000, 16, data);
    const std::size_t dataSizeAt = 40;
    Bytes partOfAFrame = good;
    partOfAFrame.resize(good.size() - 3);  // one frame and a partial one left
    // 8-bit mono after an odd chunk and its pad byte; the data size, 5, is odd too.
    auto oddWav = [](std::uint32_t dataSize, std::size_t held) {
        Bytes c;
        PutChunk(c, "fmt ", FmtBody(1, 1, 8000, 8));
        PutChunk(c, "LIST", Bytes(3, 'a'));
        c.insert(c.end(), {'d', 'a', 't', 'a'});
        Put32(c, dataSize);
        c.insert(c.end(), held, 0x80);
        return Riff(c);
    };
    // frames is what the file holds and headerFrames what the size field states. For a size of 12
    // with 8 bytes held, that is 2 frames and 12 / 4 = 3. oddWav(9, 5) holds 5 of 9 bytes, giving
    // 5 and 9. Sizes 0 and 0xFFFFFFFF state no size, so the header count is 0.
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t frames, headerFrames;
    } cases[] = {
        {"whole", good, 2, 2},
        {"one frame missing", Patched32(good, dataSizeAt, 12), 2, 3},
        {"half missing", Patched32(good, dataSizeAt, 16), 2, 4},
        {"part of a frame missing", partOfAFrame, 1, 2},
        {"after an odd chunk, an odd size cut short", oddWav(9, 5), 5, 9},
        {"an odd size without its final pad byte", oddWav(5, 5), 5, 5},
        {"size 0", Patched32(good, dataSizeAt, 0), 2, 0},
        {"size 0xFFFFFFFF", Patched32(good, dataSizeAt, 0xFFFFFFFFu), 2, 0},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = OpenBytes(dir, c.bytes);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->frameCount, c.frames);
        EXPECT_EQ(WavInputHeaderFrames(h.get()), c.headerFrames);
        EXPECT_EQ(ReadAll(h.get(), 8000).size(), c.frames * h->channels);
        EXPECT_FALSE(WavInputGrew(h.get()));
    }
}

// Samples that run to the end of the file as it is opened (a streaming writer's header)
// are read as far as that end; what was appended since is not read, and said to be there.
TEST(WavRead, AnInputWithoutASizeThatGrowsIsReadAsItWasOpened) {
    const Bytes data = Pcm16({0x4000, -0x4000, 0x2000, -0x2000});  // 2 stereo frames
    const Bytes good = SimpleWav(1, 2, 8000, 16, data);
    const Bytes more = Pcm16({0x1000, -0x1000});
    Bytes trailing;  // a chunk after the data, which is not sound
    PutChunk(trailing, "LIST", Bytes(8, 1));
    // grew is expected only when at least one whole frame was appended to an input without a size.
    // Half a frame does not count, and neither does a chunk appended after a stated size.
    struct Case {
        const char* name;
        std::uint32_t sizeField;
        Bytes appended;
        bool grew;
    } cases[] = {
        {"size 0, grown", 0, more, true},
        {"size 0xFFFFFFFF, grown", 0xFFFFFFFFu, more, true},
        {"size 0xFFFFFFFF, grown by half a frame", 0xFFFFFFFFu, Bytes(2, 1), false},
        {"size 0, as opened", 0, {}, false},
        {"a size given, a chunk appended", 8, trailing, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = OpenBytes(dir, Patched32(good, 40, c.sizeField));
        ASSERT_NE(h, nullptr);
        // Appends to the file after it has been opened.
        std::ofstream(dir / "in.wav", std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(c.appended.data()), static_cast<std::streamsize>(c.appended.size()));
        EXPECT_FALSE(WavInputGrew(h.get()));  // nothing is known before the end is read
        EXPECT_EQ(ReadAll(h.get(), 8000), (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
        EXPECT_EQ(WavInputGrew(h.get()), c.grew);
    }
}

TEST(WavOpen, MissingFilesFifosAndBadPaths) {
    using Reason = WavOpenError::Reason;
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    const std::string notes = (dir / "notes.wav").string();
    WriteBytes(notes, Bytes{'n', 'o', 't', 'e', 's'});
    struct Case {
        const char* name;
        std::wstring path;
        Reason reason;
    };
    const std::vector<Case> cases = {
        {"missing", Wide(dir / "missing.wav"), Reason::NotFound},
        {"below a file", Wide(notes + "/x.wav"), Reason::NotFound},
        {"a folder", Wide(dir.path()), Reason::NotRegular},
        {"a named pipe, at once", Wide(dir / "pipe.wav"), Reason::NotRegular},
        {"not a WAV file", Wide(notes), Reason::NotWav},
        {"a NUL in the name", dir.Wide(std::wstring(L"a\0b.wav", 7)), Reason::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavOpenError error;
        EXPECT_EQ(OpenWavFile(c.path, "rb", &error), nullptr);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_FALSE(WavOpenErrorText(error).empty());
    }
    // The text is the reason followed by the system's error message in parentheses.
    EXPECT_EQ(WavOpenErrorText({Reason::Unreadable, EACCES}), "cannot be read (Permission denied)");
    EXPECT_EQ(OpenWavFile(dir.Wide(L"\xD800.wav"), "wb"), nullptr);  // not a code point
    // Closing null is accepted and returns 0.
    EXPECT_EQ(CloseWavFile(nullptr), 0);
}

}  // namespace
}  // namespace tonvane
