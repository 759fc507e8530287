// RIFF/WAVE reading and writing as streams of 32-bit float samples at a
// working sample rate, with libsamplerate's medium-quality sinc converter
// between the file's rate and the working rate.
//
// A handle is used by one thread at a time: the job thread opens and closes,
// one pump reads or writes. Handles share no state, so an input and an output
// can be pumped on two threads at once. Each handle converts on the thread that
// reads or writes it, with one converter per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tonvane {

struct WavFileState;

struct WavFile {
    std::FILE* file = nullptr;
    std::uint16_t formatTag = 0;      // 1 PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;     // frames per second stored in the file
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;     // bytes per frame
    std::uint16_t bitsPerSample = 0;
    std::uint64_t dataBytes = 0;      // output: sample bytes written so far
    std::uint64_t frameCount = 0;     // input: frames in the data chunk (clamped to the file)
    WavFileState* state = nullptr;    // owned by the module

    WavFile() = default;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;
};

// Largest number of samples one ReadWavSamples call takes from the file.
constexpr std::size_t kWavMaxReadSamples = 131072;

// Why OpenWavFile refused an input. The reason is found while opening, so that nobody
// has to look at the file system again to guess it.
struct WavOpenError {
    enum class Reason {
        None,        // opened
        NotFound,    // no such file (or its path cannot name one)
        Unreadable,  // the file system refused it; systemError holds errno's reason
        NotRegular,  // a folder, a named pipe, a device
        NotWav,      // read, but not in a format this module reads
    };
    Reason reason = Reason::None;
    int systemError = 0;
};

// The reason as it follows the file's path in a message: "does not exist", "cannot be
// read (Permission denied)", "is not a regular file", "is not a WAV file this program
// reads"; empty for Reason::None.
std::string WavOpenErrorText(const WavOpenError& error);

// The name a request's path has on the file system, in the local 8-bit encoding that
// Qt's file dialogs and file classes use for file names, and back. Every file this
// program opens by a request's path is opened by this name.
std::string NarrowPath(const std::wstring& path);
std::wstring WidePath(const std::string& path);
// The same name in name; false when it names no file: the encoding has no bytes for some
// of its characters, or it holds a NUL.
bool FileSystemName(const std::wstring& path, std::string& name);

// Opens the file named `path` on the file system. Mode "rb" opens an input and walks
// its chunks up to "data"; null when the file is missing or not a regular file,
// is not RIFF/WAVE, has no "fmt " before "data", or holds anything but integer
// PCM of 8 to 64 bits or IEEE float of 32 or 64 bits (plain or in the
// extensible form), 1 to 8 channels, a rate from 1 to 768000 Hz and a block
// align of channels x bytes per sample. The data chunk's size is clamped to the
// file (WavInputHeaderFrames keeps what it gave); 0 or 0xFFFFFFFF means "to the end of
// the file as it is opened". Any other mode opens an
// output whose format fields the caller fills, through CopyWavHeader or before
// WriteWavHeader; null when the path names a named pipe, with errno's reason when
// the file system refused it. A refusal also fills error when given (the reasons
// above are those of an input). Never throws.
WavFile* OpenWavFile(const std::string& path, const char* mode, WavOpenError* error = nullptr);
// The same for a request's path, opened by its NarrowPath.
WavFile* OpenWavFile(const std::wstring& path, const char* mode, WavOpenError* error = nullptr);

// An output handle on `fd`, a descriptor open for writing, which the handle then owns
// (closed on a refusal too); its format fields are filled as those of an output that
// OpenWavFile opened. Null when no handle can be made.
WavFile* OpenWavOutput(int fd);

// Closes and frees the handle (null is accepted). For an output, the size
// fields are patched a last time and the stream flushed. Returns 0, or -1 when
// the output could not be completed (an earlier write, the flush or the close failed).
//
// When this and the output functions below return -1 for a valid output handle, errno
// holds the reason of the output's first file-system failure (ENOSPC for a full disk,
// and so on), or 0 when the file system did not fail (the size limit was reached).
int CloseWavFile(WavFile* handle);

// Writes a 44-byte header from the handle's fields (formatTag 1 or 3) at offset 0.
// Returns 0, or -1 when the fields do not describe a valid format or the write failed.
int WriteWavHeader(WavFile* output);

// Gives a new output the format of 16-bit integer PCM with `channels` at `sampleRate` and
// writes its header, as WriteWavHeader does.
int WritePcm16WavHeader(WavFile* output, std::uint32_t sampleRate, std::uint16_t channels);

// Copies the format from `input` and writes the input's header (every chunk
// before its samples, up to a size cap) with the sample rate and byte rate
// replaced by `sampleRate`. Returns 0, or -1 on a write failure or an invalid argument.
int CopyWavHeader(WavFile* output, const WavFile* input, std::uint32_t sampleRate);

// Reads up to `count` samples (whole frames, at least one, at most kWavMaxReadSamples) and
// stores them in `dest` converted to `rate`; a conversion reads one block of the file per
// call (more only while the converter has given nothing yet). Never stores more than `capacity`
// floats (0 means `capacity` equals `count`); input the converter could not
// take is kept for the next call. Returns the number of floats stored; 0 only
// at the end of the data (after the converter's tail) or after an error.
std::size_t ReadWavSamples(float* dest, std::size_t count, WavFile* input, std::uint32_t rate,
                           std::size_t capacity = 0);

// Converts `count` interleaved samples at `rate` to the file's rate, encodes and
// appends them (a trailing partial frame is dropped; NaN and infinities become 0), then patches the size fields (also when count is 0). `final`
// marks the end of the stream so the converter gives up its tail. Returns 0, or
// -1 when a write or seek failed or the output reached the largest size a WAV
// can describe (what fitted is kept and described by the size fields).
int WriteWavSamples(const float* samples, std::size_t count, WavFile* output, std::uint32_t rate,
                    bool final);

// Gives the output its length in frames at the file's rate: no frame past it is written
// (the converter's flush may give one more). Kept until the next header is written.
void SetWavOutputLength(WavFile* output, std::uint64_t frames);

// The most frames the output's header, once written, leaves room for in a WAV file
// (whose sizes are 32-bit); 0 before the header.
std::uint64_t WavOutputFrameLimit(const WavFile* output);

// Appends silent frames until the output holds the length it was given (the converter's
// flush may give one fewer), then patches the size fields. Returns 0, or -1 on a failure.
int PadWavOutput(WavFile* output);

// The frames that `frames` at `fromRate` last at `toRate`, to the nearest frame.
std::uint64_t FramesAtOutputRate(std::uint64_t frames, std::uint32_t fromRate,
                                 std::uint32_t toRate);

// Before the first read: converts only the first `channels` of the input to another
// rate (the converter's cost grows with the channels it takes); the other channels then
// read as silence. The converted channels get the samples the conversion of all of
// them gives, though the converter's flush may end a frame earlier. False when
// `channels` is 0 or more than the input has, or the converter cannot be made.
bool ConvertWavInputChannels(WavFile* input, unsigned channels);

// True when the file ended before the data it held when it was opened: it was shortened
// while it was read.
bool WavInputEndedEarly(const WavFile* input);
// The whole frames the input's header gives to its data chunk; 0 when it gives no size (0
// or 0xFFFFFFFF, as streaming writers leave it). More than frameCount when the file was cut
// short before it was opened: frameCount holds only the frames it has.
std::uint64_t WavInputHeaderFrames(const WavFile* input);
// True once every frame of an input whose samples ran to the end of the file (a header
// that gives no size, or more than the file held) has been read, when the file had grown
// past them by then: what was appended while it was read is not read.
bool WavInputGrew(const WavFile* input);

// True when the converter can take a file at `fileRate` to `rate` (or the rates are equal).
bool WavRateSupported(std::uint32_t fileRate, std::uint32_t rate);

}  // namespace tonvane
