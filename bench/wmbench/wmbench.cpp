// wmbench: runs one watermark engine over a WAV file, as a benchmark and test harness.
//
//   wmbench encode IN.wav OUT.wav [options]
//   wmbench decode IN.wav [options]
//
// The input is streamed to the engine in blocks (converted to the working rate when --rate
// differs from the file's; the length at that rate is then found by one reading ahead of
// the run), and the marked output is written block by block, so memory stays flat
// whatever the file's length. The first line gives the settings in force: every option
// left out has the value of the program's built-in settings document (its working rate,
// key, strength, frame size, p-value, timing range, lists, ...). Every engine event is
// then printed as one line, followed by a timing line:
//   settings scheme=0 payload=8 key=12345 ... (every option's value)
//   event kind=K time_ms=T value=V code=C text="..."
//   done audio_s=S wall_s=W rtf=R          (rtf = wall time / audio time)
// wall_s is the engine's own time: the time spent reading and writing the files is left out.
// Paths are used as the bytes they are given in, UTF-8 or not.
// Unknown options, bad values, unreadable files, an output whose folder cannot take it
// (found before the run) and an output that is the input (by any spelling or link): a
// message on standard error and exit status 2. An "Error: " line from the engine or the
// job also gives exit status 2. The engine path says how its input ended with the file
// jobs' lines: a file that became shorter while it was read fails the run; one that held
// less than its header gives when it was opened, or grew while it was read (a header that
// gives no size), is used as far as it went when opened, and its output kept, as the jobs
// do. On the engine path the output is written under a temporary name beside it and
// renamed into place once complete, so a failed or interrupted run leaves the former file
// whole.
//
// With --via-controller the same encode or decode runs as a file job of the processing
// controller (reader and writer pumps, queues, rate conversion on the pumps), so the
// service path can be measured against the engine alone; wall_s then covers the whole
// job, file reading and writing included. The job writes the output as the program
// does, as "OUT.wav.unfinished" renamed into place at its end: an interrupted run leaves
// the former output whole and the unfinished file beside it.
//
// An encode writes its output at the input's rate when the document's "Save Original
// Sample Rate" is on, as the program does; --work-rate-output writes it at the working
// rate instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/common/WidePath.h"
#include "engine/Engine.h"
#include "service/controller/JobSupport.h"
#include "service/controller/ProcessingController.h"
#include "service/settings/FetchCloudSettings.h"
#include "service/wav/WavFile.h"

#include <condition_variable>
#include <mutex>

using namespace tonvane;

namespace {

// Options left out take the values of the program's built-in settings document (read
// from it, as the program reads it), so that a run measures what the program does.
struct Options {
    bool encode = false;
    std::string in, out;
    int scheme = 0;
    int payload = 0;
    std::string key;
    int base = 10;
    int kind = 1;
    std::vector<std::string> codes;
    long rate = 0;  // 0: the file's rate
    double alpha = 0.0;
    bool live = false;
    bool viaController = false;
    bool workRateOutput = false;
    int sync = 0;
    int interval = 0;
    std::string lists[3];
    std::string timingStart, timingStop;
    // Scheme 1 settings.
    int frame = 0;
    int bandLo = 0, bandHi = 0;
    int crc = 0;
    double pvalue = 0.0;
    bool minimal = false;
    int factor = 0;
    int decay = 0;
    bool antireverb = false;
    bool transient = false;
    double transientLimit = 0.0;
    int timerFrequency = 0, timerDuration = 0, timerStart = 0;
};

int ToOption(std::uint32_t value) {
    return value > 2147483647u ? 2147483647 : static_cast<int>(value);
}

// The built-in document's values; the lists and the timing range are written out in the
// code base once the command line has chosen it.
void ApplyBuiltInSettings(Options& o, CloudSettings& cs) {
    cs = BuiltInCloudSettings();
    o.payload = ToOption(cs.payload);
    o.key = std::to_string(cs.key);
    o.rate = o.encode ? cs.encoderSampleRate : cs.decoderSampleRate;
    o.alpha = cs.watermarkAlpha;
    o.workRateOutput = !cs.encoderSaveOriginalSampleRate;
    o.sync = ToOption(cs.syncSecs);
    o.interval = ToOption(cs.interval);
    o.frame = ToOption(o.encode ? cs.encoderFrameSize : cs.decoderFrameSize);
    o.bandLo = ToOption(cs.bandwidth[0]);
    o.bandHi = ToOption(cs.bandwidth[1]);
    o.crc = ToOption(cs.crc);
    o.pvalue = cs.pvalue;
    o.minimal = cs.minimal;
    o.factor = ToOption(cs.decoderFactor);
    o.decay = ToOption(cs.decayTimer);
    o.antireverb = cs.antiReverberationFilter;
    o.transient = cs.transientFilter;
    o.transientLimit = cs.transientFilterLimit;
    o.timerFrequency = ToOption(cs.encodingFrequency);
    o.timerDuration = ToOption(cs.encodingDuration);
    o.timerStart = ToOption(cs.encodingStart);
}

std::string CodeText(std::uint32_t code, int base) {
    char text[16];
    std::snprintf(text, sizeof text, base == 16 ? "%x" : "%u", code);
    return text;
}

std::string ListText(const std::vector<std::uint32_t>& list, int base) {
    std::string text;
    for (const std::uint32_t code : list) text += (text.empty() ? "" : ",") + CodeText(code, base);
    return text;
}

// The first line of every run: the settings in force.
void PrintSettings(const Options& o) {
    std::printf("settings scheme=%d payload=%d key=%s base=%d rate=%s alpha=%g frame=%d band=%d:%d "
                "crc=%d pvalue=%g minimal=%d factor=%d decay=%d antireverb=%d transient=%d "
                "transient_limit=%g timer=%d:%d:%d timing=%s:%s lists=%s/%s/%s sync=%d "
                "interval=%d kind=%d output_rate=%s\n",
                o.scheme, o.payload, o.key.c_str(), o.base,
                o.rate > 0 ? std::to_string(o.rate).c_str() : "file", o.alpha, o.frame, o.bandLo,
                o.bandHi, o.crc, o.pvalue, o.minimal ? 1 : 0, o.factor, o.decay,
                o.antireverb ? 1 : 0, o.transient ? 1 : 0, o.transientLimit, o.timerFrequency,
                o.timerDuration, o.timerStart, o.timingStart.c_str(), o.timingStop.c_str(),
                o.lists[0].c_str(), o.lists[1].c_str(), o.lists[2].c_str(), o.sync, o.interval,
                o.kind, o.workRateOutput ? "working" : "input");
    std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "wmbench: %s\n", message.c_str());
    std::exit(2);
}

void Usage() {
    std::fputs(
        "usage: wmbench encode IN.wav OUT.wav [options]\n"
        "       wmbench decode IN.wav [options]\n"
        "options: --scheme 0|1 --payload N --key N --base 10|16 --kind 0-4\n"
        "         --codes s1,s2,... --rate HZ --alpha X --live --sync S --interval MS\n"
        "         --lists L1/L2/L3 --timing A:B --via-controller --work-rate-output\n"
        "scheme 1: --frame N --band LO:HI --crc N --pvalue X --minimal --factor N\n"
        "          --decay MS --antireverb --transient LIMIT --timer FREQ:DUR:START\n",
        stderr);
}

long ToLong(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0) Fail("bad value for " + option + ": \"" + text + "\"");
    return v;
}

int ToInt(const std::string& option, const std::string& text) {
    const long v = ToLong(option, text);
    if (v < -2147483647L - 1 || v > 2147483647L) Fail("value out of range for " + option);
    return static_cast<int>(v);
}

double ToDouble(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') Fail("bad value for " + option + ": \"" + text + "\"");
    return v;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return parts;
}

std::uint32_t ToCode(const std::string& option, const std::string& text, int base) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull)
        Fail("bad code for " + option + ": \"" + text + "\"");
    return static_cast<std::uint32_t>(v);
}

Options Parse(int argc, char** argv) {
    if (argc < 3) {
        Usage();
        std::exit(2);
    }
    Options o;
    const std::string mode = argv[1];
    int i = 2;
    if (mode == "encode") {
        if (argc < 4) {
            Usage();
            std::exit(2);
        }
        o.encode = true;
        o.in = argv[2];
        o.out = argv[3];
        i = 4;
    } else if (mode == "decode") {
        o.in = argv[2];
        i = 3;
    } else {
        Usage();
        Fail("unknown mode \"" + mode + "\"");
    }
    CloudSettings cs;
    ApplyBuiltInSettings(o, cs);
    bool listsGiven = false, timingGiven = false;
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value for " + opt);
            return argv[++i];
        };
        if (opt == "--scheme") {
            o.scheme = ToInt(opt, value());
            if (o.scheme != 0 && o.scheme != 1) Fail("--scheme takes 0 or 1");
        } else if (opt == "--payload") {
            o.payload = ToInt(opt, value());
        } else if (opt == "--key") {
            o.key = value();
        } else if (opt == "--base") {
            o.base = ToInt(opt, value());
            if (o.base != 10 && o.base != 16) Fail("--base takes 10 or 16");
        } else if (opt == "--kind") {
            o.kind = ToInt(opt, value());
            if (o.kind < 0 || o.kind > 4) Fail("--kind takes 0 to 4");
        } else if (opt == "--codes") {
            o.codes = Split(value(), ',');
        } else if (opt == "--rate") {
            o.rate = ToLong(opt, value());
            if (o.rate <= 0 || o.rate > 4000000) Fail("--rate out of range");
        } else if (opt == "--alpha") {
            o.alpha = ToDouble(opt, value());
        } else if (opt == "--live") {
            o.live = true;
        } else if (opt == "--via-controller") {
            o.viaController = true;
        } else if (opt == "--work-rate-output") {
            o.workRateOutput = true;
        } else if (opt == "--sync") {
            o.sync = ToInt(opt, value());
        } else if (opt == "--interval") {
            o.interval = ToInt(opt, value());
        } else if (opt == "--lists") {
            const auto parts = Split(value(), '/');
            if (parts.size() > 3) Fail("--lists takes at most three lists L1/L2/L3");
            for (size_t k = 0; k < parts.size(); ++k) o.lists[k] = parts[k];
            listsGiven = true;
        } else if (opt == "--timing") {
            const auto parts = Split(value(), ':');
            if (parts.size() != 2) Fail("--timing takes A:B");
            o.timingStart = parts[0];
            o.timingStop = parts[1];
            timingGiven = true;
        } else if (opt == "--frame") {
            o.frame = ToInt(opt, value());
        } else if (opt == "--band") {
            const auto parts = Split(value(), ':');
            if (parts.size() != 2) Fail("--band takes LO:HI");
            o.bandLo = ToInt(opt, parts[0]);
            o.bandHi = ToInt(opt, parts[1]);
        } else if (opt == "--crc") {
            o.crc = ToInt(opt, value());
        } else if (opt == "--pvalue") {
            o.pvalue = ToDouble(opt, value());
        } else if (opt == "--minimal") {
            o.minimal = true;
        } else if (opt == "--factor") {
            o.factor = ToInt(opt, value());
        } else if (opt == "--decay") {
            o.decay = ToInt(opt, value());
        } else if (opt == "--antireverb") {
            o.antireverb = true;
        } else if (opt == "--transient") {
            o.transient = true;
            o.transientLimit = ToDouble(opt, value());
        } else if (opt == "--timer") {
            const auto parts = Split(value(), ':');
            if (parts.size() != 3) Fail("--timer takes FREQ:DUR:START");
            o.timerFrequency = ToInt(opt, parts[0]);
            o.timerDuration = ToInt(opt, parts[1]);
            o.timerStart = ToInt(opt, parts[2]);
        } else {
            Usage();
            Fail("unknown option \"" + opt + "\"");
        }
    }
    if (!listsGiven) {
        o.lists[0] = ListText(cs.codeIdRange, o.base);
        o.lists[1] = ListText(cs.codeIdEERange, o.base);
        o.lists[2] = ListText(cs.codeIdQuickStartEERange, o.base);
    }
    if (!timingGiven) {
        o.timingStart = CodeText(cs.timingCodeRangeStart, o.base);
        o.timingStop = CodeText(cs.timingCodeRangeStop, o.base);
    }
    if (o.encode && o.codes.empty()) Fail("encode needs --codes");
    if (o.viaController && o.live) Fail("--via-controller runs file jobs; it takes no --live");
    return o;
}

using bench::Wide;

// A stopwatch for the time spent on the files, which wall_s leaves out.
double gFileSeconds = 0;
class FileTime {
public:
    ~FileTime() {
        gFileSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    }

private:
    const std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

// The input, read a block at a time as the engine asks for it. The blocks are read as the
// file jobs' reader pump reads them, whole frames of at most kWavMaxReadSamples samples.
struct InputStream {
    WavFile* file = nullptr;
    std::uint32_t rate = 0;
    std::vector<float> block = std::vector<float>(kWavMaxReadSamples * 4);
    std::size_t have = 0, used = 0;
    bool ended = false;

    // Reads the next block; false at the end of the data.
    bool Refill() {
        const std::size_t want = kWavMaxReadSamples / file->channels * file->channels;
        have = ReadWavSamples(block.data(), want, file, rate, block.size());
        used = 0;
        ended = have == 0;
        return !ended;
    }
};
InputStream gIn;
bool gDry = false;
bool gStopWhenDry = false;

// The marked output, written in whole frames once a batch has gathered.
constexpr std::size_t kWriteBatch = 1 << 16;
WavFile* gOut = nullptr;
std::vector<float> gPending;
bool gWriteFailed = false;

std::int32_t Read(float* buffer, std::int32_t count) {
    const std::size_t want = static_cast<std::size_t>(count < 0 ? 0 : count);
    std::size_t n = 0;
    while (n < want) {
        if (gIn.used == gIn.have) {
            FileTime timed;
            if (gIn.ended || !gIn.Refill()) break;
        }
        const std::size_t take = std::min(want - n, gIn.have - gIn.used);
        std::copy_n(gIn.block.begin() + static_cast<std::ptrdiff_t>(gIn.used), take, buffer + n);
        gIn.used += take;
        n += take;
    }
    if (n == 0) gDry = true;
    return static_cast<std::int32_t>(n);
}

// Writes the gathered samples: all of them at the end, whole frames before it (the writer
// drops a partial frame, so the rest waits for the next batch).
void Flush(bool final) {
    FileTime timed;
    const std::size_t channels = gOut->channels;
    const std::size_t count = final ? gPending.size() : gPending.size() - gPending.size() % channels;
    if (!gWriteFailed && WriteWavSamples(gPending.data(), count, gOut, gIn.rate, final) != 0)
        gWriteFailed = true;
    gPending.erase(gPending.begin(), gPending.begin() + static_cast<std::ptrdiff_t>(count));
}
void Write(const float* buffer, std::int32_t count) {
    if (count <= 0) return;
    gPending.insert(gPending.end(), buffer, buffer + count);
    if (gPending.size() >= kWriteBatch) Flush(false);
}
// A failed write ends the run: the output will not be used.
std::int32_t Stop(std::int32_t request) {
    return request != 0 || gWriteFailed || (gStopWhenDry && gDry) ? 1 : 0;
}

// Set by an "Error: " line of a detector or the job, or by an encoder's refusal.
bool gFailed = false;
// Set by the engine path's line for an input that was cut short before it was opened or
// grew while it was read: the run, as the job, goes on with what the file held, and keeps
// its output, but the exit status says that it did not cover the whole input.
bool gInputIncomplete = false;

void PrintEvent(void*, EngineEventKind kind, const char* text, double timeMs, double value,
                std::uint32_t code) {
    if (kind == EngineEventKind::Detection && std::strncmp(text, "Error: ", 7) == 0) gFailed = true;
    std::string quoted;
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') quoted += '\\';
        if (*p == '\n') quoted += "\\n";
        else quoted += *p;
    }
    std::printf("event kind=%d time_ms=%.1f value=%.3f code=%u text=\"%s\"\n", static_cast<int>(kind), timeMs, value,
                code, quoted.c_str());
}
// A line of the engine path about its input, as the file jobs give it.
void PrintInputLine(const std::string& line) {
    const bool failed = gFailed;
    PrintEvent(nullptr, EngineEventKind::Detection, line.c_str(), 0, 0, 0);
    gFailed = failed;
    gInputIncomplete = true;
}
void IgnoreEvent(void*, EngineEventKind, const char*, double, double, std::uint32_t) {}
void IgnoreProgress(void*, double) {}

// The WAV module takes UTF-8 path names; a file opened by the bytes it was named with is
// handed to it by the name of its descriptor, so a name in any encoding is the file meant.
std::wstring DescriptorPath(int fd) { return Wide("/proc/self/fd/" + std::to_string(fd)); }

// The controller path: one file job, timed from its start to its Finished notification.
std::mutex gJobLock;
std::condition_variable gJobEnded;
bool gJobFinished = false;

void OnJobState(void*, ProcessingState state) {
    std::lock_guard<std::mutex> lock(gJobLock);
    if (state == ProcessingState::Finished) gJobFinished = true;
    gJobEnded.notify_all();
}

// The requests carry paths that the controller turns into UTF-8. An input named in another
// encoding is handed over by the name of a descriptor open on it, as the engine path does;
// an output, which does not exist yet, cannot be, so its name must be UTF-8.
bool NamedInUtf8(const std::string& path) { return NarrowPath(Wide(path)) == path; }

// The job requests the options describe, as the program's windows send them: the
// controller path runs them as jobs, the engine path hands their settings to the engine
// through the jobs' own mapping, so that both paths measure the same settings.
EncodingInfo EncodingRequest(const Options& o, std::uint32_t rate, const std::wstring& input) {
    EncodingInfo r;
    r.inputs = {input};
    r.outputs = {Wide(o.out)};
    r.scheduleKinds = {o.kind};
    r.codeLists = {o.codes};
    r.key = ToCode("--key", o.key, 10);
    r.codeBase = o.base;
    r.payload = o.payload;
    r.encodingFrequency = static_cast<std::uint32_t>(o.timerFrequency);
    r.encodingDuration = static_cast<std::uint32_t>(o.timerDuration);
    r.encodingStart = static_cast<std::uint32_t>(o.timerStart);
    r.frameSize = static_cast<std::uint32_t>(o.frame);
    r.sampleRate = rate;
    r.bandwidthStart = static_cast<std::uint32_t>(o.bandLo);
    r.bandwidthEnd = static_cast<std::uint32_t>(o.bandHi);
    r.crc = static_cast<std::uint32_t>(o.crc);
    r.antiReverberationFilter = o.antireverb;
    r.transientFilter = o.transient;
    r.saveOriginalSampleRate = !o.workRateOutput;
    r.minimal = o.minimal;
    r.transientFilterLimit = o.transientLimit;
    r.watermarkAlpha = o.alpha;
    r.scheme = o.scheme;
    r.reportCallback = PrintEvent;
    return r;
}

DecodingInfo DecodingRequest(const Options& o, std::uint32_t rate,
                             const std::vector<std::uint32_t>* lists, const std::wstring& input) {
    DecodingInfo r;
    r.streamId = input;
    r.isFile = !o.live;
    r.pvalue = o.pvalue;
    r.key = ToCode("--key", o.key, 10);
    r.codeBase = o.base;
    r.minimal = o.minimal ? 1 : 0;
    r.payload = static_cast<std::uint32_t>(o.payload);
    r.timingCodeRangeStart = ToCode("--timing", o.timingStart, o.base);
    r.timingCodeRangeStop = ToCode("--timing", o.timingStop, o.base);
    r.decoderFactor = static_cast<std::uint32_t>(o.factor);
    r.frameSize = static_cast<std::uint32_t>(o.frame);
    r.sampleRate = rate;
    r.bandwidthStart = static_cast<std::uint32_t>(o.bandLo);
    r.bandwidthEnd = static_cast<std::uint32_t>(o.bandHi);
    r.syncSecs = static_cast<std::uint32_t>(o.live ? o.sync : 0);
    r.interval = static_cast<std::uint32_t>(o.live ? o.interval : 0);
    r.decayTimer = static_cast<std::uint32_t>(o.decay);
    r.crc = static_cast<std::uint32_t>(o.crc);
    r.codeIdRange = lists[0];
    r.codeIdEERange = lists[1];
    r.codeIdQuickStartEERange = lists[2];
    r.scheme = o.scheme;
    r.detectedCallback = PrintEvent;
    return r;
}

int RunViaController(const Options& o, double audioSeconds, std::uint32_t rate,
                     const std::vector<std::uint32_t>* lists) {
    if (o.encode && !NamedInUtf8(o.out))
        Fail("--via-controller takes output names in UTF-8 only: \"" + o.out + "\" is not");
    int inputFd = -1;
    std::wstring input = Wide(o.in);
    if (!NamedInUtf8(o.in)) {
        inputFd = ::open(o.in.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (inputFd < 0) Fail("cannot read \"" + o.in + "\" as a WAV file");
        input = DescriptorPath(inputFd);
    }
    ProcessingController& controller = ProcessingController::Instance();
    controller.AddStateListener(OnJobState);
    const auto start = std::chrono::steady_clock::now();
    if (o.encode) {
        EncodingInfo r = EncodingRequest(o, rate, input);
        controller.StartEncoding(r);
    } else {
        DecodingInfo r = DecodingRequest(o, rate, lists, input);
        controller.StartProcessing(r);
    }
    {
        std::unique_lock<std::mutex> lock(gJobLock);
        gJobEnded.wait(lock, [] { return gJobFinished; });
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    controller.StopProcessing();
    controller.RemoveStateListener(OnJobState);
    if (inputFd >= 0) ::close(inputFd);
    std::printf("done audio_s=%.3f wall_s=%.3f rtf=%.5f\n", audioSeconds, wall,
                audioSeconds > 0 ? wall / audioSeconds : 0.0);
    return gFailed ? 2 : 0;
}


// Opens a WAV input (a regular file only: opening a named pipe would wait for a writer).
WavFile* OpenInput(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    WavFile* input = OpenWavFile(DescriptorPath(fd), "rb");
    ::close(fd);
    return input;
}

// The frames the engine will be given: the file's own count at its rate, otherwise those
// the converter makes of it, found by reading the file once as the run will.
std::uint64_t EngineFrames(const std::string& path, WavFile* input, std::uint32_t rate) {
    if (rate == input->sampleRate) return input->frameCount;
    InputStream counting;
    counting.file = OpenInput(path);
    if (counting.file == nullptr) Fail("cannot read \"" + path + "\" as a WAV file");
    counting.rate = rate;
    std::uint64_t samples = 0;
    while (counting.Refill()) samples += counting.have;
    CloseWavFile(counting.file);
    return samples / input->channels;
}

// The output is written under a temporary name beside it (beside a link's target) and
// renamed into place once complete: until then the former output stays whole, whatever
// stops the run.
struct Output {
    std::string target, temporary;
};

// Creates the temporary file with the input's header; false when the folder cannot take it.
bool CreateOutput(const std::string& path, const WavFile* input, std::uint32_t outputRate,
                  Output& output) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    output.target = target.string();
    output.temporary = output.target + ".XXXXXX";
    const int fd = ::mkstemp(output.temporary.data());
    if (fd < 0) return false;
    // The permissions of the file it replaces, or those a new file gets.
    struct stat st;
    mode_t mode;
    if (::stat(output.target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) == 0) gOut = OpenWavFile(DescriptorPath(fd), "wb");
    ::close(fd);
    if (gOut != nullptr && CopyWavHeader(gOut, input, outputRate) == 0) return true;
    CloseWavFile(gOut);
    gOut = nullptr;
    std::remove(output.temporary.c_str());
    return false;
}

// Writes what is left, then puts the output in place when it is complete and kept, or
// removes it. False when it could not be completed.
bool FinishOutput(const Output& output, bool keep) {
    Flush(true);
    // A complete output has the input's length, whatever the converter's flush left short.
    if (keep && !gWriteFailed && PadWavOutput(gOut) != 0) gWriteFailed = true;
    const bool written = CloseWavFile(gOut) == 0 && !gWriteFailed;
    gOut = nullptr;
    if (written && keep && std::rename(output.temporary.c_str(), output.target.c_str()) == 0)
        return true;
    std::remove(output.temporary.c_str());
    return written && !keep;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    PrintSettings(o);
    if (o.encode) {
        // The same refusal as the controller's, for either path.
        const std::string problem = FilePairProblem({o.in}, {o.out});
        if (!problem.empty()) Fail(problem);
    }

    WavFile* input = OpenInput(o.in);
    if (input == nullptr) Fail("cannot read \"" + o.in + "\" as a WAV file");
    const std::uint32_t rate = o.rate > 0 ? static_cast<std::uint32_t>(o.rate) : input->sampleRate;
    if (!WavRateSupported(input->sampleRate, rate)) {
        const std::uint32_t fileRate = input->sampleRate;  // the handle is freed below
        CloseWavFile(input);
        Fail("cannot convert " + std::to_string(fileRate) + " Hz to " + std::to_string(rate) + " Hz");
    }
    std::vector<std::uint32_t> lists[3];
    for (int k = 0; k < 3; ++k)
        for (const std::string& s : Split(o.lists[k], ',')) lists[k].push_back(ToCode("--lists", s, o.base));
    const int channels = input->channels;
    if (o.viaController) {
        const double audioSeconds = static_cast<double>(input->frameCount) / input->sampleRate;
        CloseWavFile(input);
        return RunViaController(o, audioSeconds, rate, lists);
    }
    const std::uint64_t frames = EngineFrames(o.in, input, rate);
    if (frames > 0xFFFFFFFFull) Fail("the input is too long");
    const double audioSeconds = static_cast<double>(frames) / rate;
    gIn.file = input;
    gIn.rate = rate;
    Output output;
    const std::uint32_t outputRate = o.workRateOutput ? rate : input->sampleRate;
    if (o.encode && !CreateOutput(o.out, input, outputRate, output)) Fail("cannot write \"" + o.out + "\"");
    // As the program's encode job: the output lasts as long as the input, at its own rate.
    if (o.encode) SetWavOutputLength(gOut, FramesAtOutputRate(input->frameCount, input->sampleRate, outputRate));
    const std::string shortLine = InputShortProblem(input, o.in);
    if (!shortLine.empty()) PrintInputLine(shortLine);
    EngineCallbacks cb;
    cb.stopQuery = Stop;
    cb.report = PrintEvent;
    cb.progress = IgnoreProgress;
    cb.processingReport = IgnoreEvent;
    cb.payloadBits = o.payload;
    cb.codeBase = o.base;
    const auto start = std::chrono::steady_clock::now();
    if (o.encode) {
        const EncodingInfo request = EncodingRequest(o, rate, Wide(o.in));
        std::vector<const char*> codes;
        for (const std::string& s : request.codeLists[0]) codes.push_back(s.c_str());
        EncoderParameters p = EncoderParametersOf(request);
        p.sampleReader = Read;
        p.sampleWriter = Write;
        p.codeStrings = codes.data();
        p.codeStringCount = static_cast<std::int32_t>(codes.size());
        p.channels = channels;
        p.totalFrames = static_cast<std::uint32_t>(frames);
        p.scheduleKind = request.scheduleKinds[0];
        // A refusing encoder hands its input on unmarked: no output of the run.
        if (RunEncoder(o.scheme, cb, p) == EncodeStatus::Refused) gFailed = true;
    } else {
        const DecodingInfo request = DecodingRequest(o, rate, lists, Wide(o.in));
        DecoderParameters p = DecoderParametersOf(request);
        p.sampleReader = Read;
        p.totalFrames = o.live ? 0 : static_cast<std::uint32_t>(frames);
        p.channels = channels;
        p.isFile = o.live ? 0 : 1;
        gStopWhenDry = o.live;  // live input ends when the job stops
        RunDetector(o.scheme, cb, p);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - gFileSeconds;

    // How the input ended, as the file jobs tell it.
    if (gIn.ended && std::ferror(input->file)) {
        PrintEvent(nullptr, EngineEventKind::Detection, ("Error: cannot read " + o.in).c_str(), 0, 0, 0);
    } else if (gIn.ended && WavInputEndedEarly(input)) {
        PrintEvent(nullptr, EngineEventKind::Detection, InputEndedEarlyProblem(o.in).c_str(), 0, 0, 0);
    } else if (WavInputGrew(input)) {  // known once the last block was read
        PrintInputLine(InputGrewProblem(input, o.in));
    }
    int status = gFailed || gInputIncomplete ? 2 : 0;
    if (o.encode && !FinishOutput(output, !gFailed)) {
        std::fprintf(stderr, "wmbench: cannot write \"%s\"\n", o.out.c_str());
        status = 2;
    }
    CloseWavFile(input);
    std::printf("done audio_s=%.3f wall_s=%.3f rtf=%.5f\n", audioSeconds, wall,
                audioSeconds > 0 ? wall / audioSeconds : 0.0);
    return status;
}
