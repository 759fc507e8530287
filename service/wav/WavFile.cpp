#include "service/wav/WavFile.h"

#include "service/wav/RateConverter.h"
#include "service/wav/WavFileDetail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace tonvane {

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
constexpr std::uint32_t kMaxSampleRate = 768000;
constexpr std::uint16_t kMaxChannels = 8;
constexpr std::uint32_t kMaxFmtBody = 65536;
constexpr std::uint32_t kStreamingSize = 0xFFFFFFFFu;
// libsamplerate hands out at most this many frames per call; smaller calls keep
// the working set in cache.
constexpr long kMaxFramesPerCall = 32768;

// The tail shared by the PCM and IEEE-float sub-format GUIDs of the extensible form.
constexpr unsigned char kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

enum class SampleKind { Pcm, Float };

// A block buffer that is not cleared on allocation: most of it is written
// before it is read, and the untouched part of a large one costs nothing.
template <typename T>
class Block {
public:
    void Allocate(std::size_t n) {
        if (n > size_) {
            data_.reset(new T[n]);
            size_ = n;
        }
    }
    T* data() { return data_.get(); }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

std::uint16_t GetU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutU16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutU32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

bool ValidFormat(SampleKind kind, std::uint16_t channels, std::uint32_t rate,
                 std::uint16_t blockAlign, std::uint16_t bits) {
    if (channels == 0 || channels > kMaxChannels) return false;
    if (rate == 0 || rate > kMaxSampleRate) return false;
    if (bits == 0 || bits % 8 != 0 || bits > 64) return false;
    if (kind == SampleKind::Float && bits != 32 && bits != 64) return false;
    return blockAlign == channels * (bits / 8);
}

int SeekTo(std::FILE* f, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
}

}  // namespace

struct WavFileState {
    bool reading = false;
    SampleKind kind = SampleKind::Pcm;
    unsigned bytesPerSample = 0;
    RateConverter converter;
    Block<unsigned char> bytes;  // raw sample bytes of one block

    // Input side.
    std::uint64_t dataRemaining = 0;  // whole frames' bytes still to read
    std::uint64_t dataStart = 0;      // offset of the first sample byte
    std::uint64_t headerFrames = 0;   // the frames the header's data size gives; 0 for none
    bool definiteSize = false;  // the header gave the data size, and the file held it
    bool endedEarly = false;    // the file ended before the data it held when it was opened
    bool endChecked = false;    // the end of the data was reached and the file looked at
    bool grew = false;  // samples running to the end of the file went on past it when read
    std::vector<unsigned char> savedHeader;
    std::size_t fmtOffset = 0;  // of the "fmt " body within savedHeader
    std::size_t factOffset = 0;  // of a copied "fact" body's frame count; 0 for none
    Block<float> pending;  // decoded frames the converter has not taken yet
    unsigned convertedChannels = 0;  // the first channels converted; the others read as 0
    Block<float> narrow;             // converter output when only some channels are
    std::size_t pendingOffset = 0;  // frames
    std::size_t pendingFrames = 0;
    bool inputEnded = false;
    bool drained = false;

    // Output side.
    std::uint64_t headerLength = 0;  // 0 until a header is written
    std::uint64_t riffLimit = 0xFFFFFFFFu;
    Block<float> scratch;    // job-rate samples being converted
    Block<float> converted;  // file-rate samples ready to encode
    bool failed = false;
    int error = 0;  // errno of the first failed write, seek or flush; 0 for none
    bool lengthSet = false;         // the output's length in frames is known
    std::uint64_t lengthFrames = 0;
};

namespace {

WavFileState* StateOf(const WavFile* h) { return h ? h->state : nullptr; }

// Marks the output as failed and keeps the reason of its first I/O failure, which the
// caller left in errno (0 when nothing of the file system failed: a size limit, the
// converter). Leaves that first reason in errno and returns -1.
int OutputFailure(WavFileState& s) {
    if (s.error == 0) s.error = errno;
    s.failed = true;
    errno = s.error;
    return -1;
}

void DestroyHandle(WavFile* h) {
    if (!h) return;
    if (h->file) std::fclose(h->file);
    delete h->state;
    delete h;
}

// ----- decoding -----

constexpr float kInv2Pow31 = 1.0f / 2147483648.0f;

void DecodePcm(const unsigned char* in, float* out, std::size_t samples, unsigned bps) {
    switch (bps) {
    case 1:
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint32_t u = static_cast<std::uint32_t>(in[i] ^ 0x80u) << 24;
            out[i] = static_cast<float>(static_cast<std::int32_t>(u)) * kInv2Pow31;
        }
        break;
    case 2:
        for (std::size_t i = 0; i < samples; ++i, in += 2) {
            std::uint32_t u = (static_cast<std::uint32_t>(in[1]) << 24) |
                              (static_cast<std::uint32_t>(in[0]) << 16);
            out[i] = static_cast<float>(static_cast<std::int32_t>(u)) * kInv2Pow31;
        }
        break;
    case 3:
        for (std::size_t i = 0; i < samples; ++i, in += 3) {
            std::uint32_t u = (static_cast<std::uint32_t>(in[2]) << 24) |
                              (static_cast<std::uint32_t>(in[1]) << 16) |
                              (static_cast<std::uint32_t>(in[0]) << 8);
            out[i] = static_cast<float>(static_cast<std::int32_t>(u)) * kInv2Pow31;
        }
        break;
    default:  // four bytes or wider: the four most significant bytes
        for (std::size_t i = 0; i < samples; ++i, in += bps) {
            out[i] = static_cast<float>(static_cast<std::int32_t>(GetU32(in + bps - 4))) * kInv2Pow31;
        }
        break;
    }
}

void DecodeFloat(const unsigned char* in, float* out, std::size_t samples, unsigned bps) {
    if (bps == 4) {
        for (std::size_t i = 0; i < samples; ++i, in += 4) {
            float v;
            std::memcpy(&v, in, 4);
            out[i] = std::isfinite(v) ? v : 0.0f;
        }
    } else {
        for (std::size_t i = 0; i < samples; ++i, in += 8) {
            double v;
            std::memcpy(&v, in, 8);
            // Outside float's range (or NaN) the conversion is undefined; such
            // values are not audio.
            out[i] = std::fabs(v) <= FLT_MAX ? static_cast<float>(v) : 0.0f;
        }
    }
}

// The whole frames the file holds from the first sample byte to its end as it is now; 0
// when its end cannot be found. Leaves the read position where it was.
std::uint64_t FramesToTheEndNow(WavFile* h) {
    const WavFileState& s = *h->state;
    std::FILE* f = h->file;
    const off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0 || end < 0) return 0;
    const std::uint64_t size = static_cast<std::uint64_t>(end);
    return size > s.dataStart ? (size - s.dataStart) / h->blockAlign : 0;
}

// Once all of the data has been read: samples that ran to the end of the file when it was
// opened (a streaming writer's header gives no size, a cut one more than the file held)
// and now go on past it were appended while they were read, and are not read.
void CheckEndOfData(WavFile* h) {
    WavFileState& s = *h->state;
    if (s.endChecked || s.dataRemaining != 0) return;
    s.endChecked = true;
    if (!s.definiteSize && !s.endedEarly && !std::ferror(h->file))
        s.grew = FramesToTheEndNow(h) > h->frameCount;
}

// Reads up to `frames` whole frames of the data chunk into `out`; a short read
// (end of file or error) marks the end of the input.
std::size_t ReadFrames(WavFile* h, float* out, std::size_t frames) {
    WavFileState& s = *h->state;
    const std::size_t frameBytes = h->blockAlign;
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(s.dataRemaining / frameBytes, frames));
    if (want < frames) s.inputEnded = true;
    if (want == 0) {
        CheckEndOfData(h);
        return 0;
    }
    std::size_t got = std::fread(s.bytes.data(), 1, want * frameBytes, h->file);
    std::size_t gotFrames = got / frameBytes;
    if (gotFrames < want) {
        s.inputEnded = true;
        s.dataRemaining = 0;
        // The file was shortened after it was opened (a read error is told by ferror):
        // the data ran to the end of the file then, whatever the header said.
        if (!std::ferror(h->file)) s.endedEarly = true;
    } else {
        s.dataRemaining -= static_cast<std::uint64_t>(got);
    }
    CheckEndOfData(h);
    std::size_t samples = gotFrames * h->channels;
    if (s.kind == SampleKind::Pcm) {
        DecodePcm(s.bytes.data(), out, samples, s.bytesPerSample);
    } else {
        DecodeFloat(s.bytes.data(), out, samples, s.bytesPerSample);
    }
    return gotFrames;
}

// ----- encoding -----

std::int32_t ToPcm32(float sample) {
    if (!std::isfinite(sample)) return 0;
    float x = sample * 2147483648.0f;
    if (x >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (x < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    double d = x;
    return static_cast<std::int32_t>(x < 0 ? std::trunc(d - 0.5) : std::trunc(d + 0.5));
}

void EncodeSamples(const WavFileState& s, const float* in, std::size_t samples,
                   unsigned char* out) {
    const unsigned bps = s.bytesPerSample;
    if (s.kind == SampleKind::Float) {
        for (std::size_t i = 0; i < samples; ++i) {
            float v = std::isfinite(in[i]) ? in[i] : 0.0f;
            if (bps == 4) {
                std::memcpy(out, &v, 4);
            } else {
                double d = v;
                std::memcpy(out, &d, 8);
            }
            out += bps;
        }
        return;
    }
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint32_t u = static_cast<std::uint32_t>(ToPcm32(in[i]));
        switch (bps) {
        case 1:
            out[0] = static_cast<unsigned char>((u >> 24) ^ 0x80u);
            break;
        case 2:
            out[0] = static_cast<unsigned char>(u >> 16);
            out[1] = static_cast<unsigned char>(u >> 24);
            break;
        case 3:
            out[0] = static_cast<unsigned char>(u >> 8);
            out[1] = static_cast<unsigned char>(u >> 16);
            out[2] = static_cast<unsigned char>(u >> 24);
            break;
        default:
            std::memset(out, 0, bps - 4);
            PutU32(out + bps - 4, u);
            break;
        }
        out += bps;
    }
}

// Writes the two size fields (and the pad byte of an odd data length) and
// leaves the position at the end of the sample data.
bool PatchSizes(WavFile* h) {
    WavFileState& s = *h->state;
    std::FILE* f = h->file;
    const std::uint64_t end = s.headerLength + h->dataBytes;
    bool ok = true;
    std::uint64_t pad = h->dataBytes & 1u;
    if (SeekTo(f, end) != 0) return false;
    if (pad && std::fputc(0, f) == EOF) {
        ok = false;
        pad = 0;
    }
    unsigned char field[4];
    PutU32(field, static_cast<std::uint32_t>(end + pad - 8));
    ok = SeekTo(f, 4) == 0 && std::fwrite(field, 1, 4, f) == 4 && ok;
    PutU32(field, static_cast<std::uint32_t>(h->dataBytes));
    ok = SeekTo(f, s.headerLength - 4) == 0 && std::fwrite(field, 1, 4, f) == 4 && ok;
    // A copied "fact" chunk counts the frames this file holds, not those of its input,
    // which another rate or a shorter run makes differ.
    if (s.factOffset != 0 && h->blockAlign != 0) {
        PutU32(field, static_cast<std::uint32_t>(h->dataBytes / h->blockAlign));
        ok = SeekTo(f, s.factOffset) == 0 && std::fwrite(field, 1, 4, f) == 4 && ok;
    }
    ok = SeekTo(f, end) == 0 && ok;
    return ok && !std::ferror(f);
}

// Appends whole frames, stopping at the largest size the header can describe.
// The most sample bytes, in whole frames, that the output's header can describe.
std::uint64_t MaxDataBytes(const WavFile* h) {
    const WavFileState& s = *h->state;
    const std::uint64_t frame = h->blockAlign;
    // Room for the data, the pad byte and the 8 bytes the RIFF size leaves out.
    const std::uint64_t room = s.riffLimit + 8 > s.headerLength + 1
                                   ? s.riffLimit + 8 - s.headerLength - 1
                                   : 0;
    return frame == 0 ? 0 : room / frame * frame;
}

bool AppendBytes(WavFile* h, const unsigned char* data, std::size_t n) {
    const std::uint64_t frame = h->blockAlign;
    const std::uint64_t maxData = MaxDataBytes(h);
    bool ok = true;
    if (h->dataBytes + n > maxData) {
        n = static_cast<std::size_t>(maxData > h->dataBytes ? maxData - h->dataBytes : 0);
        ok = false;
    }
    if (n == 0) return ok;
    std::size_t written = std::fwrite(data, 1, n, h->file);
    h->dataBytes += written / frame * frame;
    return ok && written == n;
}

bool WriteFrames(WavFile* h, const float* samples, std::size_t frames) {
    WavFileState& s = *h->state;
    const std::size_t ch = h->channels;
    if (s.lengthSet) {
        // What the converter's flush gives past the output's length is left out.
        const std::uint64_t written = h->dataBytes / h->blockAlign;
        const std::uint64_t room = s.lengthFrames > written ? s.lengthFrames - written : 0;
        frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
    }
    const std::size_t chunkFrames = kWavMaxReadSamples / ch;
    while (frames > 0) {
        std::size_t n = std::min(frames, chunkFrames);
        EncodeSamples(s, samples, n * ch, s.bytes.data());
        if (!AppendBytes(h, s.bytes.data(), n * h->blockAlign)) return false;
        samples += n * ch;
        frames -= n;
    }
    return true;
}

bool ValidOutputFields(const WavFile* h, SampleKind& kind) {
    if (h->formatTag == kTagPcm) {
        kind = SampleKind::Pcm;
    } else if (h->formatTag == kTagFloat) {
        kind = SampleKind::Float;
    } else {
        return false;
    }
    return ValidFormat(kind, h->channels, h->sampleRate, h->blockAlign, h->bitsPerSample);
}

bool PrepareOutput(WavFile* h, SampleKind kind, std::uint64_t headerLength) {
    WavFileState& s = *h->state;
    s.kind = kind;
    s.bytesPerSample = h->bitsPerSample / 8u;
    s.headerLength = headerLength;
    s.factOffset = 0;
    s.failed = false;
    s.error = 0;
    s.lengthSet = false;
    h->dataBytes = 0;
    try {
        s.bytes.Allocate(kWavMaxReadSamples * s.bytesPerSample);
        s.scratch.Allocate(kWavMaxReadSamples);
        s.converted.Allocate(kWavMaxReadSamples);
    } catch (...) {
        return false;
    }
    return s.converter.Reset(h->channels);
}

// ----- opening -----

bool ReadExact(std::FILE* f, void* dst, std::size_t n) { return std::fread(dst, 1, n, f) == n; }

bool AppendFromFile(std::FILE* f, std::vector<unsigned char>& out, std::size_t n) {
    std::size_t old = out.size();
    out.resize(old + n);
    return ReadExact(f, out.data() + old, n);
}

// Walks the chunks of the input stream in `h`; false when it is no WAV this module reads.
bool OpenInput(WavFile* h) {
    std::FILE* f = h->file;
    WavFileState& s = *h->state;
    s.reading = true;

    if (fseeko(f, 0, SEEK_END) != 0) return false;
    off_t endOffset = ftello(f);
    if (endOffset < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(endOffset);

    std::vector<unsigned char>& saved = s.savedHeader;
    if (!AppendFromFile(f, saved, 12) || std::memcmp(saved.data(), "RIFF", 4) != 0 ||
        std::memcmp(saved.data() + 8, "WAVE", 4) != 0) {
        return false;
    }

    std::uint64_t pos = 12;
    bool haveFmt = false;
    std::uint64_t dataSize = 0;
    std::uint64_t headerDataSize = 0;  // 0: the header gives none
    for (;;) {
        if (fileSize - pos < 8) return false;
        unsigned char header[8];
        if (!ReadExact(f, header, 8)) return false;
        pos += 8;
        const std::uint32_t size = GetU32(header + 4);
        const std::uint64_t left = fileSize - pos;
        if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFmt) return false;
            // Streaming writers leave 0 or 0xFFFFFFFF, and a file cut short (an interrupted
            // recording or copy) holds less than its header gives. The samples then run to
            // the end of the file.
            const bool streaming = size == 0 || size == kStreamingSize;
            s.definiteSize = !streaming && size <= left;
            dataSize = s.definiteSize ? size : left;
            if (!streaming) headerDataSize = size;
            s.dataStart = pos;
            saved.insert(saved.end(), header, header + 8);
            break;
        }
        const std::uint64_t padded = static_cast<std::uint64_t>(size) + (size & 1u);
        if (size > left) return false;
        const std::uint64_t body = std::min(padded, left);  // a missing final pad byte
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (haveFmt || size < 16 || size > kMaxFmtBody) return false;
            saved.insert(saved.end(), header, header + 8);
            s.fmtOffset = saved.size();
            if (!AppendFromFile(f, saved, static_cast<std::size_t>(body))) {
                return false;
            }
            haveFmt = true;
        } else if (saved.size() + 8 + body <= wavdetail::kSavedHeaderCap) {
            saved.insert(saved.end(), header, header + 8);
            if (std::memcmp(header, "fact", 4) == 0 && size >= 4) s.factOffset = saved.size();
            if (!AppendFromFile(f, saved, static_cast<std::size_t>(body))) {
                return false;
            }
        } else if (SeekTo(f, pos + body) != 0) {
            return false;
        }
        pos += body;
    }

    const unsigned char* fmt = saved.data() + s.fmtOffset;
    const std::uint32_t fmtSize = GetU32(fmt - 4);
    h->formatTag = GetU16(fmt);
    h->channels = GetU16(fmt + 2);
    h->sampleRate = GetU32(fmt + 4);
    h->byteRate = GetU32(fmt + 8);
    h->blockAlign = GetU16(fmt + 12);
    h->bitsPerSample = GetU16(fmt + 14);
    if (h->formatTag == kTagPcm) {
        s.kind = SampleKind::Pcm;
    } else if (h->formatTag == kTagFloat) {
        s.kind = SampleKind::Float;
    } else if (h->formatTag == kTagExtensible) {
        if (fmtSize < 40 || GetU16(fmt + 16) < 22 ||
            std::memcmp(fmt + 28, kSubFormatTail, sizeof kSubFormatTail) != 0) {
            return false;
        }
        const std::uint32_t subFormat = GetU32(fmt + 24);
        if (subFormat == kTagPcm) {
            s.kind = SampleKind::Pcm;
        } else if (subFormat == kTagFloat) {
            s.kind = SampleKind::Float;
        } else {
            return false;
        }
    } else {
        return false;
    }
    if (!ValidFormat(s.kind, h->channels, h->sampleRate, h->blockAlign, h->bitsPerSample)) {
        return false;
    }
    s.bytesPerSample = h->bitsPerSample / 8u;
    h->frameCount = dataSize / h->blockAlign;
    s.headerFrames = headerDataSize / h->blockAlign;
    s.dataRemaining = h->frameCount * h->blockAlign;
    s.convertedChannels = h->channels;
    if (!s.converter.Reset(h->channels)) return false;
    // A block never holds more than the data chunk.
    const std::size_t blockSamples = static_cast<std::size_t>(std::max<std::uint64_t>(
        h->channels, std::min<std::uint64_t>(kWavMaxReadSamples, h->frameCount * h->channels)));
    s.bytes.Allocate(blockSamples * s.bytesPerSample);
    s.pending.Allocate(blockSamples);
    return true;
}

// A new output handle on the stream, which it then owns; null (the stream closed) when
// memory runs out.
WavFile* OutputHandle(std::FILE* f) {
    auto* h = new (std::nothrow) WavFile;
    if (!h) return std::fclose(f), nullptr;
    h->file = f;
    h->state = new (std::nothrow) WavFileState;
    if (!h->state) return DestroyHandle(h), nullptr;
    return h;
}

}  // namespace

namespace wavdetail {

WavFile* OpenWavStream(std::FILE* stream) {
    if (!stream) return nullptr;
    auto* h = new (std::nothrow) WavFile;
    if (!h) return std::fclose(stream), nullptr;
    h->file = stream;
    h->state = new (std::nothrow) WavFileState;
    bool ok = false;
    try {
        ok = h->state && OpenInput(h);
    } catch (...) {
        ok = false;  // out of memory
    }
    if (!ok) return DestroyHandle(h), nullptr;
    return h;
}

void SetWavSizeLimit(WavFile* output, std::uint64_t riffSizeLimit) {
    if (WavFileState* s = StateOf(output)) s->riffLimit = std::min<std::uint64_t>(riffSizeLimit, 0xFFFFFFFFu);
}

}  // namespace wavdetail

std::string WavOpenErrorText(const WavOpenError& error) {
    using Reason = WavOpenError::Reason;
    switch (error.reason) {
    case Reason::None: return {};
    case Reason::NotFound: return "does not exist";
    case Reason::Unreadable:
        return "cannot be read (" + std::string(std::strerror(error.systemError)) + ")";
    case Reason::NotRegular: return "is not a regular file";
    case Reason::NotWav: break;
    }
    return "is not a WAV file this program reads";
}

WavFile* OpenWavFile(const std::string& path, const char* mode, WavOpenError* error) {
    WavOpenError local;
    WavOpenError& why = error ? *error : local;
    why = WavOpenError{};
    auto refuse = [&why](WavOpenError::Reason reason, int systemError = 0) -> WavFile* {
        why.reason = reason;
        why.systemError = systemError;
        return nullptr;
    };
    if (!mode) return refuse(WavOpenError::Reason::NotWav);
    try {
        // A name with a NUL in it cannot name a file.
        if (path.find('\0') != std::string::npos) return refuse(WavOpenError::Reason::NotFound);
        const char* narrow = path.c_str();
        const bool reading = std::strcmp(mode, "rb") == 0;
        // A FIFO would block the open until its other end appears; as an input, a
        // device would never end the chunk walk.
        struct stat st;
        const bool found = stat(narrow, &st) == 0;
        if (reading) {
            if (!found && (errno == ENOENT || errno == ENOTDIR))
                return refuse(WavOpenError::Reason::NotFound);
            if (!found) return refuse(WavOpenError::Reason::Unreadable, errno);
            if (!S_ISREG(st.st_mode)) return refuse(WavOpenError::Reason::NotRegular);
        } else if (found && S_ISFIFO(st.st_mode)) {
            return nullptr;
        }
        std::FILE* f = std::fopen(narrow, mode);
        if (!f) return refuse(WavOpenError::Reason::Unreadable, errno);
        if (reading) {
            WavFile* input = wavdetail::OpenWavStream(f);
            return input ? input : refuse(WavOpenError::Reason::NotWav);
        }
        return OutputHandle(f);
    } catch (...) {
        return refuse(WavOpenError::Reason::NotWav);
    }
}

WavFile* OpenWavOutput(int fd) {
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return OutputHandle(f);
}

int CloseWavFile(WavFile* handle) {
    if (!handle) return 0;
    int status = 0;
    WavFileState* s = handle->state;
    const bool output = s && !s->reading;
    errno = 0;
    if (output && s->headerLength > 0) {
        if (!PatchSizes(handle) || s->failed) status = OutputFailure(*s);
    }
    if (handle->file) {
        if (std::fflush(handle->file) != 0 && output) status = OutputFailure(*s);
        if (std::fclose(handle->file) != 0 && output) status = OutputFailure(*s);
        handle->file = nullptr;
    }
    const int reason = status != 0 ? s->error : 0;
    DestroyHandle(handle);
    errno = reason;
    return status;
}

int WriteWavHeader(WavFile* output) {
    WavFileState* s = StateOf(output);
    SampleKind kind;
    if (!s || s->reading || !ValidOutputFields(output, kind)) return -1;
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    PutU32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutU32(h + 16, 16);
    PutU16(h + 20, output->formatTag);
    PutU16(h + 22, output->channels);
    PutU32(h + 24, output->sampleRate);
    PutU32(h + 28, output->byteRate);
    PutU16(h + 32, output->blockAlign);
    PutU16(h + 34, output->bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    PutU32(h + 40, 0);
    if (!PrepareOutput(output, kind, sizeof h)) return -1;
    errno = 0;
    bool ok = SeekTo(output->file, 0) == 0 && std::fwrite(h, 1, sizeof h, output->file) == sizeof h;
    ok = PatchSizes(output) && ok;
    return ok ? 0 : OutputFailure(*s);
}

int WritePcm16WavHeader(WavFile* output, std::uint32_t sampleRate, std::uint16_t channels) {
    const WavFileState* s = StateOf(output);
    if (!s || s->reading) return -1;
    output->formatTag = 1;
    output->bitsPerSample = 16;
    output->sampleRate = sampleRate;
    output->channels = channels;
    output->blockAlign = static_cast<std::uint16_t>(2u * channels);
    output->byteRate = 2u * channels * sampleRate;
    output->frameCount = 0;
    output->dataBytes = 0;
    return WriteWavHeader(output);
}

int CopyWavHeader(WavFile* output, const WavFile* input, std::uint32_t sampleRate) {
    WavFileState* s = StateOf(output);
    const WavFileState* in = StateOf(input);
    if (!s || s->reading || !in || !in->reading) return -1;
    if (sampleRate == 0 || sampleRate > kMaxSampleRate) return -1;
    output->formatTag = input->formatTag;
    output->channels = input->channels;
    output->blockAlign = input->blockAlign;
    output->bitsPerSample = input->bitsPerSample;
    output->sampleRate = sampleRate;
    const std::uint64_t byteRate = static_cast<std::uint64_t>(input->bitsPerSample) * sampleRate *
                                   input->channels / 8u;
    output->byteRate = static_cast<std::uint32_t>(byteRate);
    std::vector<unsigned char> header;
    try {
        header = in->savedHeader;
    } catch (...) {
        return -1;
    }
    PutU32(header.data() + in->fmtOffset + 4, sampleRate);
    PutU32(header.data() + in->fmtOffset + 8, output->byteRate);
    if (!PrepareOutput(output, in->kind, header.size())) return -1;
    s->factOffset = in->factOffset;
    errno = 0;
    bool ok = SeekTo(output->file, 0) == 0 &&
              std::fwrite(header.data(), 1, header.size(), output->file) == header.size();
    ok = PatchSizes(output) && ok;
    return ok ? 0 : OutputFailure(*s);
}

std::size_t ReadWavSamples(float* dest, std::size_t count, WavFile* input, std::uint32_t rate,
                           std::size_t capacity) {
    WavFileState* sp = StateOf(input);
    if (!sp || !sp->reading || !dest) return 0;
    WavFileState& s = *sp;
    const std::size_t ch = input->channels;
    if (capacity == 0) capacity = count;
    const std::size_t readFrames = std::min(count, kWavMaxReadSamples) / ch;
    const std::size_t outFrames = capacity / ch;
    if (readFrames == 0 || outFrames == 0 || s.drained) return 0;

    if (rate == input->sampleRate && s.pendingFrames == 0) {
        std::size_t got = ReadFrames(input, dest, std::min(readFrames, outFrames));
        if (got == 0) s.drained = true;
        return got * ch;
    }

    const double ratio = static_cast<double>(rate) / input->sampleRate;
    if (!RateConverter::ValidRatio(ratio)) {
        s.drained = true;
        return 0;
    }
    // Frames in `pending` hold the converted channels only.
    const std::size_t cc = s.convertedChannels;
    const bool narrow = cc < ch;
    // One block from the file per call, and all the converter makes of it
    // (more blocks only while nothing has come out yet).
    std::size_t produced = 0;
    bool readBlock = false;
    while (produced < outFrames) {
        if (s.pendingFrames == 0 && !s.inputEnded && !readBlock) {
            s.pendingOffset = 0;
            s.pendingFrames = ReadFrames(input, s.pending.data(), readFrames);
            readBlock = true;
            if (narrow) {
                float* p = s.pending.data();
                for (std::size_t i = 0; i < s.pendingFrames; ++i)
                    std::copy_n(p + i * ch, cc, p + i * cc);
            }
        }
        const RateConverter::Step step = s.converter.Process(
            s.pending.data() + s.pendingOffset * cc, static_cast<long>(s.pendingFrames),
            narrow ? s.narrow.data() : dest + produced * ch,
            static_cast<long>(std::min<std::size_t>(kMaxFramesPerCall, outFrames - produced)), ratio,
            s.inputEnded);
        if (step.error != 0) {
            s.drained = true;
            break;
        }
        const std::size_t used = static_cast<std::size_t>(step.used);
        const std::size_t generated = static_cast<std::size_t>(step.generated);
        if (narrow) {
            float* out = dest + produced * ch;
            std::fill_n(out, generated * ch, 0.0f);
            for (std::size_t i = 0; i < generated; ++i)
                std::copy_n(s.narrow.data() + i * cc, cc, out + i * ch);
        }
        s.pendingOffset += used;
        s.pendingFrames -= used;
        produced += generated;
        if (used == 0 && generated == 0) {
            // After the end of input this is the converter's last word.
            if (s.inputEnded) {
                s.drained = true;
                break;
            }
            if (s.pendingFrames == 0 && produced == 0) {
                readBlock = false;  // take the next block
                continue;
            }
            break;  // the block is done, or a call moved nothing: never spin
        }
    }
    return produced * ch;
}

int WriteWavSamples(const float* samples, std::size_t count, WavFile* output, std::uint32_t rate,
                    bool final) {
    WavFileState* sp = StateOf(output);
    if (!sp || sp->reading || sp->headerLength == 0) return -1;
    WavFileState& s = *sp;
    errno = 0;
    if (s.failed) return OutputFailure(s);
    if (!samples) count = 0;
    const std::size_t ch = output->channels;
    std::size_t frames = count / ch;
    bool ok = true;

    if (rate == output->sampleRate) {
        ok = WriteFrames(output, samples, frames);
    } else {
        const double ratio = static_cast<double>(output->sampleRate) / rate;
        if (rate == 0 || !RateConverter::ValidRatio(ratio)) {
            ok = false;
        } else {
            const std::size_t chunkFrames = kWavMaxReadSamples / ch;
            const long outRoom = static_cast<long>(std::min<std::size_t>(kMaxFramesPerCall, chunkFrames));
            do {
                const std::size_t n = std::min(frames, chunkFrames);
                for (std::size_t i = 0; i < n * ch; ++i) {
                    s.scratch.data()[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
                }
                samples += n * ch;
                frames -= n;
                const bool last = final && frames == 0;
                std::size_t offset = 0;
                std::size_t left = n;
                for (;;) {
                    const RateConverter::Step step =
                        s.converter.Process(s.scratch.data() + offset * ch, static_cast<long>(left),
                                            s.converted.data(), outRoom, ratio, last);
                    if (step.error != 0) {
                        ok = false;
                        break;
                    }
                    const std::size_t used = static_cast<std::size_t>(step.used);
                    const std::size_t generated = static_cast<std::size_t>(step.generated);
                    offset += used;
                    left -= used;
                    if (generated > 0 && !WriteFrames(output, s.converted.data(), generated)) {
                        ok = false;
                        break;
                    }
                    if (used == 0 && generated == 0) break;
                    if (left == 0 && !last) break;
                }
            } while (ok && frames > 0);
            // A finished stream leaves the converter ready for a new one.
            if (ok && final) s.converter.Restart();
        }
    }
    ok = PatchSizes(output) && ok;
    return ok ? 0 : OutputFailure(s);
}

void SetWavOutputLength(WavFile* output, std::uint64_t frames) {
    WavFileState* s = StateOf(output);
    if (!s || s->reading) return;
    s->lengthSet = true;
    s->lengthFrames = frames;
}

int PadWavOutput(WavFile* output) {
    WavFileState* sp = StateOf(output);
    if (!sp || sp->reading || sp->headerLength == 0 || sp->failed) return -1;
    WavFileState& s = *sp;
    errno = 0;
    bool ok = true;
    if (s.lengthSet) {
        const std::size_t chunkFrames = kWavMaxReadSamples / output->channels;
        std::fill_n(s.scratch.data(), chunkFrames * output->channels, 0.0f);
        for (;;) {
            const std::uint64_t written = output->dataBytes / output->blockAlign;
            if (written >= s.lengthFrames) break;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(chunkFrames, s.lengthFrames - written));
            if (!WriteFrames(output, s.scratch.data(), n)) {
                ok = false;
                break;
            }
        }
    }
    ok = PatchSizes(output) && ok;
    return ok ? 0 : OutputFailure(s);
}

std::uint64_t WavOutputFrameLimit(const WavFile* output) {
    const WavFileState* s = StateOf(output);
    if (!s || s->reading || s->headerLength == 0) return 0;
    return MaxDataBytes(output) / output->blockAlign;
}

std::uint64_t FramesAtOutputRate(std::uint64_t frames, std::uint32_t fromRate,
                                 std::uint32_t toRate) {
    if (fromRate == 0) return 0;
    // Whole seconds and the rest apart, so that no product leaves 64 bits; a length
    // beyond them is the largest count.
    const std::uint64_t seconds = frames / fromRate, rest = frames % fromRate;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    if (seconds > (kMost - toRate) / (toRate == 0 ? 1 : toRate)) return kMost;
    return seconds * toRate + (rest * toRate + fromRate / 2) / fromRate;
}

bool ConvertWavInputChannels(WavFile* input, unsigned channels) {
    WavFileState* s = StateOf(input);
    if (!s || !s->reading || channels == 0 || channels > input->channels) return false;
    if (channels == s->convertedChannels) return true;
    try {
        s->narrow.Allocate(static_cast<std::size_t>(kMaxFramesPerCall) * channels);
    } catch (...) {
        return false;
    }
    if (!s->converter.Reset(static_cast<int>(channels))) return false;
    s->convertedChannels = channels;
    return true;
}

bool WavInputEndedEarly(const WavFile* input) {
    const WavFileState* s = StateOf(input);
    return s && s->reading && s->endedEarly;
}

std::uint64_t WavInputHeaderFrames(const WavFile* input) {
    const WavFileState* s = StateOf(input);
    return s && s->reading ? s->headerFrames : 0;
}

bool WavInputGrew(const WavFile* input) {
    const WavFileState* s = StateOf(input);
    return s && s->reading && s->grew;
}

bool WavRateSupported(std::uint32_t fileRate, std::uint32_t rate) {
    if (fileRate == rate) return fileRate != 0;
    if (fileRate == 0 || rate == 0) return false;
    return RateConverter::ValidRatio(static_cast<double>(rate) / fileRate);
}

}  // namespace tonvane
