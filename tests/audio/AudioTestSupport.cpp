/*
 * Helpers for the sound device tests: they build a known stereo test signal, play it with paplay
 * or through AudioOutput, and record it with a parec child process or a SampleCollector sink. What
 * comes back is checked frame by frame against the signal, or by tone level, frequency and marker
 * spacing. Parec writes into a file in its own temporary folder, so Recording can be read while
 * recording goes on, and WaitUntilHeard polls it until the played signal matches. Other helpers
 * act on the test sound server from outside: with pactl, with a signal sent to the pid in its pid
 * file, or with its restart script. SuspendedSoundServer and SoundServerRestart finish their
 * change in their destructors if the test did not.
 */
#include "AudioTestSupport.h"

#include "service/audio/AudioOutput.h"
#include "service/audio/DeviceRoutes.h"

#include <QAudioDeviceInfo>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include <signal.h>

namespace tonvane::test {
namespace {

const double kPi = std::acos(-1.0);

// Maps [-1, 1] to 16 bits; the upper clamp of 32767/32768 keeps 1.0 from reaching 32768, which
// does not fit. For example 0.5 gives 16384, 1.0 gives 32767 and -1.0 gives -32768.
std::int16_t ToPcm(double x) {
    return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0, 32767.0 / 32768.0) * 32768.0));
}

// Headerless 16-bit little-endian stereo at 48000 Hz for paplay and parec, the same format
// NullSink gives its sinks.
QStringList RawArgs() {
    return {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=2")};
}

bool Lists(const std::vector<QString>& devices, const QString& name) {
    return std::find(devices.begin(), devices.end(), name) != devices.end();
}

// A range with no samples gives 0 rather than dividing by zero.
double Rms(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += double(x[i]) * x[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0.0;
}

// A sine changes sign twice per cycle. For example, 600 crossings over 14400 samples at 48000 Hz
// (0.3 s) give 600 / 2 / 0.3 = 1000 Hz.
double ZeroCrossingFrequency(const std::vector<float>& x, std::size_t begin, std::size_t end,
                             int rate) {
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
    }
    return crossings / 2.0 / (double(end - begin) / rate);
}

}  // namespace

::testing::AssertionResult SoundServerReady() {
    // Ready only when both playback sinks and both capture sources of the test server are listed.
    const std::vector<QString> outputs = DeviceNames(DeviceDirection::Playback);
    const std::vector<QString> inputs = DeviceNames(DeviceDirection::Capture);
    if (Lists(outputs, kOutSink) && Lists(outputs, kAltSink) && Lists(inputs, kOutSource) &&
        Lists(inputs, kAltSource)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the test sound server's devices are not listed (PULSE_SERVER="
           << qgetenv("PULSE_SERVER").constData()
           << "); start it with: eval \"$(tests/env/pulse.sh start)\"";
}

// Waits up to kDeviceWait. A run that does not finish or exits nonzero is recorded as a non-fatal
// failure, and the trimmed output is still returned; LoadedModule keeps what load-module prints.
QString Pactl(const QStringList& args) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), args);
    EXPECT_TRUE(pactl.waitForFinished(int(kDeviceWait.count() * 1000)));
    EXPECT_EQ(pactl.exitCode(), 0) << args.join(' ').toStdString();
    return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

// Layout: 0.4 s of 1000 Hz, then 0.4 s of 3000 Hz, then 1.2 s of quiet noise with a marker pulse
// every kMarkerPeriodSeconds. The right channel is the left halved. AnalyseCapture's windows fall
// inside these parts.
std::vector<std::int16_t> MakeTestSignal() {
    const int rate = kDeviceRate;
    const int toneFrames = rate * 4 / 10;
    const int noiseFrames = rate * 12 / 10;
    const int period = static_cast<int>(rate * kMarkerPeriodSeconds);
    std::vector<std::int16_t> signal;
    signal.reserve(2 * (2 * toneFrames + noiseFrames));
    auto push = [&](double left) {
        signal.push_back(ToPcm(left));
        signal.push_back(ToPcm(left / 2));
    };
    for (int f = 0; f < 2 * toneFrames; ++f) {
        const double hz = f < toneFrames ? 1000.0 : 3000.0;
        push(kToneAmplitude * std::sin(2 * kPi * hz * f / rate));
    }
    // A fixed seed makes the noise identical on every run. The noise is the top 24 bits of the
    // state scaled to [-1, 1) and then to ±0.03, below AnalyseCapture's 0.08 start and 0.3 marker
    // thresholds.
    std::uint32_t state = 12345;
    for (int f = 0; f < noiseFrames; ++f) {
        state = state * 1664525u + 1013904223u;
        double left = 0.03 * ((state >> 8) / double(1u << 24) * 2 - 1);
        // A triangular pulse, 17 samples wide: a clear single peak at every rate.
        const int k = (f + period / 2) % period;
        if (k <= 16) left = 0.9 * (1.0 - std::abs(k - 8) / 8.0);
        push(left);
    }
    return signal;
}

// Blocks until paplay exits. A failed ASSERT here returns from this function only, not from the
// calling test.
void PlayWithPaplay(const std::vector<std::int16_t>& signal, const QString& sink) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("signal.raw"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(signal.data()),
               static_cast<qint64>(signal.size() * sizeof(std::int16_t)));
    file.close();
    QStringList args = RawArgs();
    args << QStringLiteral("-d") << sink << path;
    ASSERT_EQ(QProcess::execute(QStringLiteral("paplay"), args), 0) << "paplay failed";
}

// The folder lives as long as the process that writes into it.
struct Parec::Impl {
    QTemporaryDir dir;
    QProcess process;
    QString Path() const { return dir.filePath(QStringLiteral("rec.raw")); }
};

// The constructor returns only once the file is non-empty or kDeviceWait has passed, so a signal
// played afterwards is recorded from its start.
Parec::Parec(const QString& source) : mImpl(new Impl) {
    mImpl->process.setStandardOutputFile(mImpl->Path());
    QStringList args = RawArgs();
    args << QStringLiteral("--latency-msec=20") << QStringLiteral("-d") << source;
    mImpl->process.start(QStringLiteral("parec"), args);
    EXPECT_TRUE(mImpl->process.waitForStarted(int(kDeviceWait.count() * 1000)))
        << "parec did not start";
    // Recording once the first samples (silence, from an idle sink) are written.
    EXPECT_TRUE(WaitFor([&] { return QFileInfo(mImpl->Path()).size() > 0; }, kDeviceWait))
        << "parec records nothing";
}

// Kills parec if Stop did not end it. Deleting Impl removes the temporary folder with the
// recording.
Parec::~Parec() {
    if (mImpl->process.state() != QProcess::NotRunning) {
        mImpl->process.kill();
        mImpl->process.waitForFinished(5000);
    }
    delete mImpl;
}

// Reads what parec has written so far. A missing file gives an empty result. A trailing odd byte
// is lost to integer division, and a trailing odd sample is dropped so only whole stereo frames
// remain.
std::vector<std::int16_t> Parec::Recording() const {
    QFile file(mImpl->Path());
    std::vector<std::int16_t> samples;
    if (!file.open(QIODevice::ReadOnly)) return samples;
    const QByteArray bytes = file.readAll();
    samples.resize(static_cast<std::size_t>(bytes.size()) / sizeof(std::int16_t));
    std::copy(bytes.constData(), bytes.constData() + samples.size() * sizeof(std::int16_t),
              reinterpret_cast<char*>(samples.data()));
    samples.resize(samples.size() - samples.size() % 2);  // whole frames
    return samples;
}

std::vector<std::int16_t> Parec::Stop() {
    SleepMs(500);  // parec writes what it has received so far
    // terminate is tried first, letting parec end normally; kill follows only if it is still
    // running after 5 s.
    mImpl->process.terminate();
    if (!mImpl->process.waitForFinished(5000)) {
        mImpl->process.kill();
        mImpl->process.waitForFinished(5000);
    }
    return Recording();
}

// Starts at the first nonzero recorded sample, rounded down to its frame, and at the signal's
// first non-silent frame. A matching frame advances both, a silent recorded frame is passed over,
// and any other frame stops the count. For example, recording 0,0,0,0,5,2,0,0,7,3 against signal
// 5,2,7,3 gives 2.
std::size_t MatchingFrames(const std::vector<std::int16_t>& recording,
                           const std::vector<std::int16_t>& signal) {
    std::size_t first = 0;
    while (first < recording.size() && recording[first] == 0) ++first;
    first -= first % 2;
    std::size_t played = 0;
    while (played < signal.size() && signal[played] == 0 && signal[played + 1] == 0) played += 2;
    std::size_t frames = 0;
    while (first + 1 < recording.size() && played + 1 < signal.size()) {
        if (recording[first] == signal[played] && recording[first + 1] == signal[played + 1]) {
            played += 2;
            ++frames;
        } else if (recording[first] != 0 || recording[first + 1] != 0) {
            break;
        }
        // Otherwise silence the sound server played while the player was kept from the
        // processor for longer than the device buffer lasts: nothing was lost.
        first += 2;
    }
    return frames;
}

std::size_t SignalFrames(const std::vector<std::int16_t>& signal) {
    // The signal's first frame is silent (the sine starts at zero), and MatchingFrames skips
    // leading silent frames, so a full match counts one frame fewer than the signal holds.
    return signal.size() / 2 - 1;
}

::testing::AssertionResult WaitUntilHeard(const Parec& recorder,
                                          const std::vector<std::int16_t>& signal) {
    std::size_t heard = 0;
    bool cut = false;
    // Each look reads the whole recording. A recording that holds five seconds more than
    // the signal after its first sound and still does not match it never will (silence the
    // sink played between the signal's frames is passed over, but not that much).
    WaitFor([&] {
        const std::vector<std::int16_t> recording = recorder.Recording();
        heard = MatchingFrames(recording, signal);
        // first indexes the recording's first nonzero sample; the frames from there on are
        // compared with the signal's length plus five seconds.
        std::size_t first = 0;
        while (first < recording.size() && recording[first] == 0) ++first;
        cut = heard < SignalFrames(signal) &&
              (recording.size() - first) / 2 > SignalFrames(signal) + 5 * kDeviceRate;
        return heard == SignalFrames(signal) || cut;
    }, kDeviceWait, std::chrono::milliseconds(100));
    if (heard == SignalFrames(signal)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << heard << " of " << SignalFrames(signal) << " frames heard "
           << (cut ? "before the recording went another way"
                   : "within " + std::to_string(kDeviceWait.count()) + " s");
}

::testing::AssertionResult WaitUntilPlaying(AudioOutput& output) {
    // Until the device is open the silence stays queued; opening it clears the queue,
    // and an open device takes whatever is queued.
    const std::vector<float> silence(2 * kDeviceRate / 100, 0.0f);
    // Ten milliseconds of stereo silence. An empty queue is taken to mean the device has opened.
    output.Write(silence.data(), static_cast<int>(silence.size()));
    if (WaitFor([&] { return output.QueuedSamples() == 0; }, kDeviceWait))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the device did not open within "
                                         << kDeviceWait.count() << " s";
}

::testing::AssertionResult WaitUntilDrained(const AudioOutput& output) {
    if (WaitFor([&] { return output.QueuedSamples() == 0; }, kDeviceWait))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << output.QueuedSamples()
                                         << " samples still queued after " << kDeviceWait.count()
                                         << " s";
}

::testing::AssertionResult PlayOnSpeakers(const std::vector<std::int16_t>& signal,
                                          const QString& deviceName, const Parec& heard) {
    // Each step runs only if the one before succeeded: open the device, play kLeadInFrames of
    // silence and let it drain, then play the signal until it is heard. StopPlayback runs whatever
    // the result.
    AudioOutput output(deviceName, kDeviceRate, 2);
    output.StartPlayback();
    ::testing::AssertionResult result = WaitUntilPlaying(output);
    if (result) {
        const std::vector<float> leadIn(2 * kLeadInFrames, 0.0f);
        output.Write(leadIn.data(), static_cast<int>(leadIn.size()));
        result = WaitUntilDrained(output);
    }
    if (result) {
        // In one write: the queue holds 2 s, so the device is never left waiting for the
        // test's thread in the middle of the signal.
        std::vector<float> floats;
        // Dividing by 32768 reverses ToPcm's scale; for example 16384 becomes 0.5.
        for (std::int16_t s : signal) floats.push_back(s / 32768.0f);
        output.Write(floats.data(), static_cast<int>(floats.size()));
        result = WaitUntilHeard(heard, signal);
    }
    output.StopPlayback();
    return result;
}

void PlayWithSpeakers(const std::vector<std::int16_t>& signal, const QString& deviceName,
                      const Parec& heard) {
    // Records a failure without ending the test.
    EXPECT_TRUE(PlayOnSpeakers(signal, deviceName, heard));
}

// A plain function with a context pointer, so it can be handed to AudioRecorder as its sample
// callback.
void SampleCollector::Sink(void* context, float sample) {
    auto* self = static_cast<SampleCollector*>(context);
    std::lock_guard<std::mutex> guard(self->mMutex);
    // The clock is read for every 32nd sample only: seven captures at once call this a third
    // of a million times a second, and the sound server must not be kept from the processor.
    // A burst then starts or ends at most 31 samples (well under a millisecond) off.
    if (self->mSamples.size() % 32 == 0) {
        const auto now = Clock::now();
        // A gap of more than 2 ms since the last clock reading ends a burst. It is stored as that
        // reading's time with the number of samples received by then.
        if (!self->mSamples.empty() && now - self->mLast > std::chrono::milliseconds(2))
            self->mBursts.push_back({self->mLast, self->mSamples.size()});
        self->mLast = now;
    }
    self->mSamples.push_back(sample);
}

std::size_t SampleCollector::Count() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mSamples.size();
}

// A copy taken under the lock, so the caller can read it while capture keeps adding samples.
std::vector<float> SampleCollector::Samples() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mSamples;
}

// Estimates delivered samples per second from the burst records, leaving out the first kSettleTime
// after the first burst. It returns 0 with no bursts, with fewer than two points, or with a span
// under one second.
double SampleCollector::DeliveryRate(double expected) const {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mBursts.empty()) return 0.0;
    std::vector<Delivered> steady;
    const Clock::time_point from = mBursts.front().at + kSettleTime;
    for (const Delivered& d : mBursts)
        if (d.at >= from) steady.push_back(d);
    // The latest clock reading with every sample so far closes the list.
    steady.push_back({mLast, mSamples.size()});
    const auto span = steady.back().at - steady.front().at;
    if (steady.size() < 2 || span < std::chrono::seconds(1)) return 0.0;
    // Samples cannot arrive before they are captured: a late delivery lies below the line
    // of the on-time ones. The most on time in the first and in the last third of the span.
    auto lead = [&](const Delivered& d) {
        // Samples received minus samples due by then at the expected rate. For example, 41000
        // samples 2.5 s after from at 16000 per second lead by 1000.
        return double(d.count) - expected * std::chrono::duration<double>(d.at - from).count();
    };
    auto mostOnTime = [&](Clock::time_point begin, Clock::time_point end) {
        const Delivered* best = nullptr;
        for (const Delivered& d : steady)
            if (d.at >= begin && d.at <= end && (best == nullptr || lead(d) > lead(*best))) best = &d;
        return *best;
    };
    // mostOnTime always finds a point: the span's own first and last points lie inside the first
    // and last thirds.
    const Delivered first = mostOnTime(steady.front().at, steady.front().at + span / 3);
    const Delivered last = mostOnTime(steady.back().at - span / 3, steady.back().at);
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    return seconds > 0 ? double(last.count - first.count) / seconds : 0.0;
}

// Deinterleaves the capture and ignores a partial last frame. The signal is taken to start at the
// first left sample of magnitude 0.08 or more, and 2.05 s must follow it, or found stays false.
// at(s) is start plus s·rate samples; at 48000 Hz, at(0.05) is start + 2400.
SignalAnalysis AnalyseCapture(const std::vector<float>& interleaved, int rate, int channels) {
    SignalAnalysis result;
    std::vector<float> left, right;
    for (std::size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        left.push_back(interleaved[i]);
        if (channels > 1) right.push_back(interleaved[i + 1]);
    }
    std::size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 0.08f) ++start;
    const std::size_t end = start + static_cast<std::size_t>(2.05 * rate);
    if (start == left.size() || end > left.size()) return result;
    result.found = true;
    auto at = [&](double seconds) { return start + static_cast<std::size_t>(seconds * rate); };
    result.rms1000 = Rms(left, at(0.05), at(0.35));
    result.frequency1000 = ZeroCrossingFrequency(left, at(0.05), at(0.35), rate);
    result.rms3000 = Rms(left, at(0.45), at(0.75));
    result.frequency3000 = ZeroCrossingFrequency(left, at(0.45), at(0.75), rate);
    // MakeTestSignal halves the right channel, so a faithful capture gives about 0.5.
    if (channels > 1) result.rightToLeft = Rms(right, at(0.05), at(0.75)) / Rms(left, at(0.05), at(0.75));

    std::vector<double> peaks;
    // At 48000 Hz the window is 384 samples and the skip after a peak is 960 samples, so each
    // pulse is counted once.
    const std::size_t window = static_cast<std::size_t>(0.008 * rate);
    for (std::size_t i = at(0.8); i < end; ++i) {
        if (left[i] < 0.3f) continue;
        std::size_t best = i;
        const std::size_t stop = std::min(end, i + window);
        for (std::size_t j = i; j < stop; ++j) {
            if (left[j] > left[best]) best = j;
        }
        // The centre of the part above half the peak: steadier than the peak sample.
        double weight = 0, moment = 0;
        // The lower bound stops at 0 so the unsigned index cannot wrap.
        for (std::size_t j = best > window ? best - window : 0; j < stop; ++j) {
            if (left[j] < 0.5f * left[best]) continue;
            weight += left[j];
            moment += left[j] * double(j);
        }
        // weight is never zero: left[best] is at least 0.3 and best lies inside the summed range.
        peaks.push_back(moment / weight);
        i = best + static_cast<std::size_t>(0.02 * rate);
    }
    result.markers = static_cast<int>(peaks.size());
    // The worst distance, in samples, between a gap of neighbouring peaks and one marker period.
    const double period = kMarkerPeriodSeconds * rate;
    for (std::size_t k = 1; k < peaks.size(); ++k) {
        result.worstSpacingError = std::max(
            result.worstSpacingError, std::fabs(peaks[k] - peaks[k - 1] - period));
    }
    return result;
}

::testing::AssertionResult WaitUntilStreamsReleased() {
    // A sink input or source output is still held when pactl's listing of it carries this
    // process's id. The check repeats every 50 ms for up to kDeviceWait.
    const QString mine = QStringLiteral("application.process.id = \"%1\"")
                             .arg(QCoreApplication::applicationPid());
    QString held;
    auto released = [&] {
        held.clear();
        for (const QString& kind : {QStringLiteral("source-outputs"), QStringLiteral("sink-inputs")}) {
            QProcess pactl;
            pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), kind});
            if (!pactl.waitForFinished(int(kDeviceWait.count() * 1000)) || pactl.exitCode() != 0) {
                held = "pactl list " + kind + " failed";
                return false;
            }
            if (QString::fromUtf8(pactl.readAllStandardOutput()).contains(mine)) held += kind + " ";
        }
        return held.isEmpty();
    };
    if (WaitFor(released, kDeviceWait, std::chrono::milliseconds(50)))
        return ::testing::AssertionSuccess();
    // A pactl failure is told apart by its message prefix.
    if (held.startsWith(QStringLiteral("pactl")))
        return ::testing::AssertionFailure() << "cannot ask the sound server: " << held.toStdString();
    return ::testing::AssertionFailure() << "the sound server still holds "
                                         << held.toStdString() << "of this process";
}

// Keeps the module index that pactl prints; it is empty if loading failed.
LoadedModule::LoadedModule(const QStringList& loadArgs)
    : mModule(Pactl(QStringList{QStringLiteral("load-module")} + loadArgs)) {}

// Unloads at most once: clearing the index makes a second call do nothing.
void LoadedModule::Unload() {
    if (!mModule.isEmpty()) Pactl({QStringLiteral("unload-module"), mModule});
    mModule.clear();
}

QStringList NullSink(const QString& name) {
    return {QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
            QStringLiteral("rate=48000"), QStringLiteral("format=s16le"),
            QStringLiteral("channels=2")};
}

::testing::AssertionResult SignalSoundServer(int signal) {
    QFile pidFile(qEnvironmentVariable("TONVANE_PULSE_DIR") + QStringLiteral("/pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure() << "no pid file of the test sound server";
    // toInt gives 0 for text that is not a number. A value of zero or less is refused before kill,
    // which would otherwise signal a whole process group.
    const pid_t server = static_cast<pid_t>(pidFile.readAll().trimmed().toInt());
    if (server <= 0 || kill(server, signal) != 0)
        return ::testing::AssertionFailure() << "cannot signal the test sound server " << server;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult KillSoundServer() { return SignalSoundServer(SIGKILL); }

// mSuspended records whether SIGSTOP was sent, so Resume sends SIGCONT only then and only once.
SuspendedSoundServer::SuspendedSoundServer() : mSuspended(SignalSoundServer(SIGSTOP)) {}

SuspendedSoundServer::~SuspendedSoundServer() { Resume(); }

void SuspendedSoundServer::Resume() {
    if (mSuspended) EXPECT_TRUE(SignalSoundServer(SIGCONT));
    mSuspended = false;
}

::testing::AssertionResult RestartSoundServer() {
    QProcess script;
    // Merged channels let a failure message carry both of the script's output streams.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(TONVANE_PULSE_SCRIPT), QStringLiteral("restart")});
    if (!script.waitForFinished(int(kDeviceWait.count() * 1000)) ||
        script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        return ::testing::AssertionFailure() << "the sound server did not restart: "
                                             << script.readAll().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Restarts the server if the test did not, recording any failure without throwing from the
// destructor.
SoundServerRestart::~SoundServerRestart() {
    if (!mRestarted) {
        const ::testing::AssertionResult restarted = RestartSoundServer();
        if (!restarted) ADD_FAILURE() << restarted.message();
    }
}

::testing::AssertionResult SoundServerRestart::Restart() {
    // Set before trying, so the destructor does not try again even if this restart fails.
    mRestarted = true;
    return RestartSoundServer();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace tonvane::test
