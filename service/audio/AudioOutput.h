#pragma once
// The playback behind SpeakersSource: a queue the job writes into and the thread that
// owns the device and feeds it from the queue.

#include "service/audio/DeviceThread.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonvane {

// A float sample as the 16-bit value queued for the device: x × 2^31 in single
// precision, clipped, truncated toward zero to 32 bits, then floor-divided by 2^16.
// NaN and infinities become 0.
std::int16_t FloatToPcm16(float x);

// The samples waiting for the device, shared by the job's writes and the device thread.
// Its lock is never held during a device call.
class PlaybackQueue {
public:
    PlaybackQueue(std::size_t maxSamples, int channels);
    // Converts and queues; drops the oldest whole frames beyond the limit.
    void Push(const float* samples, int count);
    // Moves up to most samples (whole frames) from the front into out; how many.
    std::size_t Take(std::vector<std::int16_t>& out, std::size_t most);
    std::size_t Size() const;
    void Clear();

private:
    mutable std::mutex mLock;
    std::deque<std::int16_t> mSamples;
    std::size_t mMax;
    std::size_t mFrame;
};

class AudioOutput {
public:
    // How much the queue may hold, in seconds of audio.
    static constexpr int kMaxQueuedSeconds = 2;

    AudioOutput(const QString& deviceName, int sampleRate, int channels);
    // Stops playback as StopPlayback does.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts a new playback thread; nothing while playback is running.
    void StartPlayback();
    // Asks the playback thread to end without waiting for it.
    void RequestStop();
    // Ends the playback thread and waits for it to close the device, at most until the
    // deadline (by default DeviceThread::kStopLimit from now): a device that does not
    // answer is left behind, and the playback fails with "... stopped answering".
    void StopPlayback();
    void StopPlayback(std::chrono::steady_clock::time_point deadline);
    // Converts and queues the samples; drops the oldest beyond kMaxQueuedSeconds.
    void Write(const float* samples, int count);
    std::size_t QueuedSamples() const;
    // Whether the playback started last has had its device take samples and not ended.
    bool Playing() const;
    // Why the playback started last could not open its device or ended by itself (the
    // device went away, failed, stopped taking samples or stopped answering), naming the
    // device; empty while it plays as asked or after a plain stop. Any thread.
    std::string Failure() const;

private:
    QString mDeviceName;
    int mSampleRate;
    int mChannels;
    std::shared_ptr<PlaybackQueue> mQueue;
    // Set by the device thread once its device takes samples.
    std::shared_ptr<std::atomic<bool>> mPlaying;
    DeviceThread mThread;
};

class SpeakersSourceImpl : public QObject {
    Q_OBJECT
public:
    SpeakersSourceImpl() = default;
    ~SpeakersSourceImpl() override;

    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    void Start();
    void RequestStop();
    void Stop(std::chrono::steady_clock::time_point deadline);
    void Write(const float* samples, int count);
    bool Playing() const;
    std::string Failure() const;

private:
    AudioOutput* mOutput = nullptr;
};

}  // namespace tonvane
