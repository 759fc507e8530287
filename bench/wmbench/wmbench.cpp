// wmbench: runs one watermark engine over a WAV file, as a benchmark and test harness.
//
//   wmbench encode IN.wav OUT.wav [options]
//   wmbench decode IN.wav [options]
//
// The input is read whole (converted to the working rate when --rate differs from the
// file's), the engine runs on it through in-memory sample callbacks, and every engine
// event is printed as one line, followed by a timing line:
//   event kind=K time_ms=T value=V code=C text="..."
//   done audio_s=S wall_s=W rtf=R          (rtf = wall time / audio time)
// Unknown options, bad values and unreadable or unwritable files: a message on standard
// error and exit status 2.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "service/wav/WavFile.h"

using namespace tonvane;

namespace {

struct Options {
    bool encode = false;
    std::string in, out;
    int scheme = 0;
    int payload = 8;
    std::string key = "0";
    int base = 10;
    int kind = 1;
    std::vector<std::string> codes;
    long rate = 0;  // 0: the file's rate
    double alpha = 1.5;
    bool live = false;
    int sync = 15;
    int interval = 1000;
    std::string lists[3];
    std::string timingStart = "0", timingStop = "0";
    // Scheme 1 settings.
    int frame = 2048;
    int bandLo = 600, bandHi = 13000;
    int crc = 4;
    double pvalue = 0.1;
    bool minimal = false;
    int factor = 0;
    int decay = 0;
    bool antireverb = false;
    bool transient = false;
    double transientLimit = 0.0;
    int timerFrequency = 0, timerDuration = 0, timerStart = 0;
};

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
        "         --lists L1/L2/L3 --timing A:B\n"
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
        } else if (opt == "--sync") {
            o.sync = ToInt(opt, value());
        } else if (opt == "--interval") {
            o.interval = ToInt(opt, value());
        } else if (opt == "--lists") {
            const auto parts = Split(value(), '/');
            if (parts.size() > 3) Fail("--lists takes at most three lists L1/L2/L3");
            for (size_t k = 0; k < parts.size(); ++k) o.lists[k] = parts[k];
        } else if (opt == "--timing") {
            const auto parts = Split(value(), ':');
            if (parts.size() != 2) Fail("--timing takes A:B");
            o.timingStart = parts[0];
            o.timingStop = parts[1];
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
    if (o.encode && o.codes.empty()) Fail("encode needs --codes");
    return o;
}

// Decodes UTF-8 into code points (invalid bytes are taken as they are).
std::wstring Wide(const std::string& s) {
    std::wstring w;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (i + extra >= s.size() + (extra ? 0 : 1)) extra = 0;
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        w.push_back(static_cast<wchar_t>(cp));
        i += 1 + extra;
    }
    return w;
}

// The engine's view of the input and output.
std::vector<float> gIn;
size_t gPos = 0;
bool gDry = false;
std::vector<float> gOut;
bool gStopWhenDry = false;

std::int32_t Read(float* buffer, std::int32_t count) {
    const size_t n = std::min(gIn.size() - gPos, static_cast<size_t>(count < 0 ? 0 : count));
    std::memcpy(buffer, gIn.data() + gPos, n * sizeof(float));
    gPos += n;
    if (n == 0) gDry = true;
    return static_cast<std::int32_t>(n);
}
void Write(const float* buffer, std::int32_t count) {
    if (count > 0) gOut.insert(gOut.end(), buffer, buffer + count);
}
std::int32_t Stop(std::int32_t request) { return request != 0 || (gStopWhenDry && gDry) ? 1 : 0; }

void PrintEvent(void*, std::int32_t kind, const char* text, double timeMs, double value,
                std::uint32_t code) {
    std::string quoted;
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') quoted += '\\';
        if (*p == '\n') quoted += "\\n";
        else quoted += *p;
    }
    std::printf("event kind=%d time_ms=%.1f value=%.3f code=%u text=\"%s\"\n", kind, timeMs, value,
                code, quoted.c_str());
}
void IgnoreEvent(void*, std::int32_t, const char*, double, double, std::uint32_t) {}
void IgnoreProgress(void*, double) {}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);

    WavFile* input = OpenWavFile(Wide(o.in), "rb");
    if (input == nullptr) Fail("cannot read \"" + o.in + "\" as a WAV file");
    const std::uint32_t rate = o.rate > 0 ? static_cast<std::uint32_t>(o.rate) : input->sampleRate;
    if (!WavRateSupported(input->sampleRate, rate)) {
        CloseWavFile(input);
        Fail("cannot convert " + std::to_string(input->sampleRate) + " Hz to " + std::to_string(rate) + " Hz");
    }
    const int channels = input->channels;
    std::vector<float> block(kWavMaxReadSamples * 4);
    const size_t want = kWavMaxReadSamples / channels * channels;
    for (;;) {
        const size_t got = ReadWavSamples(block.data(), want, input, rate, block.size());
        if (got == 0) break;
        gIn.insert(gIn.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    const std::uint64_t frames = gIn.size() / channels;
    if (frames > 0xFFFFFFFFull) Fail("the input is too long");
    const double audioSeconds = static_cast<double>(frames) / rate;

    std::vector<std::uint32_t> lists[3];
    for (int k = 0; k < 3; ++k)
        for (const std::string& s : Split(o.lists[k], ',')) lists[k].push_back(ToCode("--lists", s, o.base));

    EngineCallbacks cb;
    cb.stopQuery = Stop;
    cb.report = PrintEvent;
    cb.progress = IgnoreProgress;
    cb.processingReport = IgnoreEvent;
    cb.payloadBits = o.payload;
    cb.codeBase = o.base;
    const std::uint32_t key = ToCode("--key", o.key, 10);

    const auto start = std::chrono::steady_clock::now();
    if (o.encode) {
        std::vector<const char*> codes;
        for (const std::string& s : o.codes) codes.push_back(s.c_str());
        EncoderParameters p;
        p.sampleReader = Read;
        p.sampleWriter = Write;
        p.codeStrings = codes.data();
        p.codeStringCount = static_cast<std::int32_t>(codes.size());
        p.channels = channels;
        p.totalFrames = static_cast<std::uint32_t>(frames);
        p.minimal = o.minimal ? 1 : 0;
        p.frameSize = o.frame;
        p.sampleRate = static_cast<std::int32_t>(rate);
        p.bandStartHz = o.bandLo;
        p.bandEndHz = o.bandHi;
        p.crc = o.crc;
        p.scheduleKind = o.kind;
        p.key = key;
        p.antiReverberationFilter = o.antireverb ? 1 : 0;
        p.transientFilter = o.transient ? 1 : 0;
        p.transientFilterLimit = o.transientLimit;
        p.watermarkAlpha = o.alpha;
        p.encodingFrequency = o.timerFrequency;
        p.encodingDuration = o.timerDuration;
        p.encodingStart = o.timerStart;
        gOut.reserve(gIn.size());
        RunEncoder(o.scheme, cb, p);
    } else {
        DecoderParameters p;
        p.sampleReader = Read;
        p.pvalue = o.pvalue;
        p.totalFrames = o.live ? 0 : static_cast<std::uint32_t>(frames);
        p.channels = channels;
        p.isFile = o.live ? 0 : 1;
        p.minimal = o.minimal ? 1 : 0;
        p.key = key;
        p.timingCodeRangeStart = ToCode("--timing", o.timingStart, o.base);
        p.timingCodeRangeStop = ToCode("--timing", o.timingStop, o.base);
        p.frameSize = o.frame;
        p.sampleRate = static_cast<std::int32_t>(rate);
        p.decoderFactor = o.factor;
        p.bandStartHz = o.bandLo;
        p.bandEndHz = o.bandHi;
        p.syncSecs = o.live ? o.sync : 0;
        p.interval = o.live ? o.interval : 0;
        p.decayTimer = o.decay;
        p.crc = o.crc;
        p.codeIdRange = lists[0].data();
        p.codeIdRangeCount = static_cast<std::int32_t>(lists[0].size());
        p.codeIdEERange = lists[1].data();
        p.codeIdEERangeCount = static_cast<std::int32_t>(lists[1].size());
        p.codeIdQuickStartEERange = lists[2].data();
        p.codeIdQuickStartEERangeCount = static_cast<std::int32_t>(lists[2].size());
        gStopWhenDry = o.live;  // live input ends when the job stops
        RunDetector(o.scheme, cb, p);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int status = 0;
    if (o.encode) {
        WavFile* output = OpenWavFile(Wide(o.out), "wb");
        bool written = output != nullptr && CopyWavHeader(output, input, input->sampleRate) == 0 &&
                       WriteWavSamples(gOut.data(), gOut.size(), output, rate, true) == 0;
        if (output != nullptr && CloseWavFile(output) != 0) written = false;
        if (!written) {
            std::fprintf(stderr, "wmbench: cannot write \"%s\"\n", o.out.c_str());
            status = 2;
        }
    }
    CloseWavFile(input);
    std::printf("done audio_s=%.3f wall_s=%.3f rtf=%.5f\n", audioSeconds, wall,
                audioSeconds > 0 ? wall / audioSeconds : 0.0);
    return status;
}
