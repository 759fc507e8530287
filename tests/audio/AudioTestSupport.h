#pragma once
// Shared pieces of the sound device tests: the devices of the test sound server
// (tests/env/pulse.sh), a known test signal, a thread-safe sample collector, the
// server's own command-line player and recorder, and the analysis of a captured stream.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tonvane {
class AudioOutput;
}

namespace tonvane::test {

inline const QString kOutSink = QStringLiteral("tonvane_out");    // default sink
inline const QString kOutSource = QStringLiteral("tonvane_in");   // fed by its monitor
inline const QString kAltSink = QStringLiteral("tonvane_alt");
inline const QString kAltSource = QStringLiteral("tonvane_alt_in");
constexpr int kDeviceRate = 48000;  // the sinks' rate; both sinks are stereo

// Success when Qt lists the test server's devices; otherwise a failure that says how
// to start the server.
::testing::AssertionResult SoundServerReady();

// The test signal, 48000 Hz stereo, 16-bit, the right channel at half the left level:
//   0.0-0.4 s a 1000 Hz tone, 0.4-0.8 s a 3000 Hz tone (left amplitude 0.5);
//   0.8-2.0 s low noise with a short pulse (left peak 0.9) every 100 ms, 12 in all.
std::vector<std::int16_t> MakeTestSignal();
constexpr double kToneAmplitude = 0.5;
constexpr double kMarkerPeriodSeconds = 0.1;
constexpr int kMarkerCount = 12;

// How long a device test waits for what it checks to happen (samples arriving, a queue
// draining). Far more than an idle machine needs: a loaded one, with the test's threads
// and the sound server's waiting for a core, can take many times as long.
constexpr std::chrono::seconds kDeviceWait{30};

// Plays interleaved 48 kHz stereo samples into a sink with paplay; returns when done.
void PlayWithPaplay(const std::vector<std::int16_t>& signal, const QString& sink);

// Records a source as 48 kHz stereo 16-bit with parec until Stop.
class Parec {
public:
    explicit Parec(const QString& source);
    ~Parec();
    // What has been recorded so far.
    std::vector<std::int16_t> Recording() const;
    std::vector<std::int16_t> Stop();

private:
    struct Impl;
    Impl* mImpl;
};

// Frames of signal found unchanged and in order in the recording, aligned at the
// signal's first sound, passing over silent frames the recording has and the signal does
// not there; 0 when the recording holds nothing but silence.
std::size_t MatchingFrames(const std::vector<std::int16_t>& recording,
                           const std::vector<std::int16_t>& signal);
// The frames of the test signal that MatchingFrames can find: all but the silent first.
std::size_t SignalFrames(const std::vector<std::int16_t>& signal);
// Waits until the recording holds the whole signal.
::testing::AssertionResult WaitUntilHeard(const Parec& recorder,
                                          const std::vector<std::int16_t>& signal);

// Waits until a started playback has opened its device: samples written before that are
// dropped with the queue the device starts on. A little silence is written to find out.
::testing::AssertionResult WaitUntilPlaying(AudioOutput& output);
// Waits until the device has taken every queued sample.
::testing::AssertionResult WaitUntilDrained(const AudioOutput& output);

// A new stream may lose its first few frames in the sound server as it joins a running
// sink; playing starts with this much silence, so those frames are silent ones.
constexpr int kLeadInFrames = kDeviceRate / 10;
// Plays them on deviceName through the playback thread, after the silent lead-in, and
// returns once heard (recording the sink it must reach) holds them all: success, or a
// failure that says how much of them it holds.
::testing::AssertionResult PlayOnSpeakers(const std::vector<std::int16_t>& signal,
                                          const QString& deviceName, const Parec& heard);
// The same, failing the test when heard does not hold them all.
void PlayWithSpeakers(const std::vector<std::int16_t>& signal, const QString& deviceName,
                      const Parec& heard);

// Receives the sink calls of a capture, from the capture thread.
class SampleCollector {
public:
    static void Sink(void* context, float sample);
    std::size_t Count() const;
    std::vector<float> Samples() const;
    // Samples delivered per second over the steady part of the capture, from half a second
    // after the first delivery to the last. A loaded machine delays deliveries and then
    // hands them over in a rush, so the rate is taken between the deliveries that came
    // most on time (for a capture at `expected` samples per second) near either end of
    // that part; 0 for a capture too short to tell.
    double DeliveryRate(double expected) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Delivered {
        Clock::time_point at;
        std::size_t count;  // samples delivered by then
    };
    mutable std::mutex mMutex;
    std::vector<float> mSamples;
    Clock::time_point mLast{};
    std::vector<Delivered> mBursts;  // the end of each burst of deliveries but the last
    static constexpr std::chrono::milliseconds kSettleTime{500};
};

// What a captured copy of the test signal looks like.
struct SignalAnalysis {
    bool found = false;  // the signal's start was found
    double rms1000 = 0, frequency1000 = 0;
    double rms3000 = 0, frequency3000 = 0;
    double rightToLeft = 0;        // level ratio of the tones (stereo only)
    int markers = 0;               // pulses found
    double worstSpacingError = 0;  // largest deviation of a pulse spacing, in samples
};
SignalAnalysis AnalyseCapture(const std::vector<float>& interleaved, int rate, int channels);

// Waits until the sound server holds no stream of this process any more. Qt's sound server
// client, destroyed at exit, disconnects without holding its event loop's lock: the reply
// to the close of a stream that is still on its way then can crash the process as it ends
// (libpulse asserting '!e->dead' in mainloop_time_free, or a segfault).
::testing::AssertionResult WaitUntilStreamsReleased();

// Runs pactl on the test sound server; returns its output.
QString Pactl(const QStringList& args);

// A module of the test sound server loaded for as long as this lives (or until Unload),
// as a device plugged in and pulled out.
class LoadedModule {
public:
    explicit LoadedModule(const QStringList& loadArgs);
    ~LoadedModule() { Unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    explicit operator bool() const { return !mModule.isEmpty(); }
    void Unload();

private:
    QString mModule;
};
// A null sink of that name, 48 kHz 16-bit stereo, with its monitor NAME.monitor.
QStringList NullSink(const QString& name);

// Sends signal to the test sound server.
::testing::AssertionResult SignalSoundServer(int signal);
// The test sound server stopped (SIGSTOP) while this lives, as a server that hangs: it
// answers nothing, and a device on it takes and delivers nothing, until Resume or the end
// of the scope.
class SuspendedSoundServer {
public:
    SuspendedSoundServer();
    ~SuspendedSoundServer();
    SuspendedSoundServer(const SuspendedSoundServer&) = delete;
    SuspendedSoundServer& operator=(const SuspendedSoundServer&) = delete;
    explicit operator bool() const { return mSuspended; }
    void Resume();

private:
    bool mSuspended;
};

// The test sound server ending and coming back, as a crashed server restarted by the
// system would. Kill ends it at once (SIGKILL); Restart starts a new server on the same
// socket, with the same devices, and returns once it answers.
::testing::AssertionResult KillSoundServer();
::testing::AssertionResult RestartSoundServer();
// Restarts the server when it goes out of scope, unless Restart did so already, so that a
// test that kills it leaves a server for the tests after it.
class SoundServerRestart {
public:
    SoundServerRestart() = default;
    ~SoundServerRestart();
    SoundServerRestart(const SoundServerRestart&) = delete;
    SoundServerRestart& operator=(const SoundServerRestart&) = delete;
    ::testing::AssertionResult Restart();

private:
    bool mRestarted = false;
};

// Polls pred every `poll` until it holds or the time is up; returns its last value. A
// predicate that copies or analyses much is polled less often: the sound server needs the
// processor more than the test does.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit,
             std::chrono::milliseconds poll = std::chrono::milliseconds(10));
void SleepMs(int ms);

}  // namespace tonvane::test

#include <thread>

template <typename Pred>
bool tonvane::test::WaitFor(Pred pred, std::chrono::milliseconds limit,
                            std::chrono::milliseconds poll) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(poll);
    }
    return true;
}
