#pragma once
// The playback thread behind SpeakersSource.

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class QAudioOutput;
class QIODevice;

namespace tonvane {

// A float sample as the 16-bit value queued for the device: x × 2^31 in single
// precision, clipped, truncated toward zero to 32 bits, then floor-divided by 2^16.
// NaN and infinities become 0.
std::int16_t FloatToPcm16(float x);

class AudioOutput : public QThread {
    Q_OBJECT
public:
    // How much the queue may hold, in seconds of audio.
    static constexpr int kMaxQueuedSeconds = 2;

    AudioOutput(const QString& deviceName, int sampleRate, int channels);
    // Stops playback and waits for the thread.
    ~AudioOutput() override;

    // Waits for a playback that is still ending, then starts a new one. Nothing while
    // playback is running.
    void StartPlayback();
    // Ends the playback thread's event loop; nothing if already stopped.
    void StopPlayback();
    // Converts and queues the samples; drops the oldest beyond kMaxQueuedSeconds.
    void Write(const float* samples, int count);
    std::size_t QueuedSamples() const;
    // Why the playback started last could not open its device or ended by itself (the
    // device went away or failed), naming the device; empty while it plays as asked or
    // after a plain stop. Any thread.
    std::string Failure() const;

protected:
    void run() override;

private:
    void Fail(const std::string& why);
    void FeedAudioOutput();
    void WritePendingSamples();

    QString mDeviceName;
    QIODevice* mDevice = nullptr;
    int mSampleRate;
    int mChannels;
    std::atomic<bool> mStop{true};
    std::deque<std::int16_t> mQueue;
    std::size_t mMaxQueued;
    // Guards the queue, the device and the output.
    mutable std::shared_mutex mLock;
    QAudioOutput* mOutput = nullptr;
    // The feeder's staging array, allocated once per playback run.
    std::vector<std::int16_t> mFeed;
    std::mutex mControl;
    std::atomic<std::uint64_t> mTaken{0};  // samples the device has taken
    mutable std::mutex mFailureLock;
    std::string mFailure;
};

class SpeakersSourceImpl : public QObject {
    Q_OBJECT
public:
    SpeakersSourceImpl() = default;
    ~SpeakersSourceImpl() override;

    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    void Start();
    void Stop();
    void Write(const float* samples, int count);
    std::string Failure() const;

private:
    AudioOutput* mOutput = nullptr;
};

}  // namespace tonvane
