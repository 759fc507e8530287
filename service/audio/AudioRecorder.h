#pragma once
// The capture thread behind MicrophoneSource.

#include <QAudioBuffer>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace tonvane {

class AudioRecorder : public QThread {
    Q_OBJECT
public:
    using Sink = std::function<void(void*, float)>;

    // converter: libsamplerate's medium sinc converter, first made for `channels`.
    AudioRecorder(const QString& deviceName, Sink sink, int targetRate, int channels,
                  void* context);
    // Stops the capture and waits for the thread.
    ~AudioRecorder() override;

    // Waits for a capture that is still ending, then starts a new one. Nothing while
    // a capture is running.
    void StartCapture();
    // Ends the capture thread's event loop; nothing if already stopped.
    void StopCapture();
    // Why the capture started last could not run or ended by itself, in words that name
    // the device; empty while it runs as asked (or was only stopped).
    std::string Failure() const;

public slots:
    // One captured buffer: converted to float, resampled to the target rate and mapped
    // to the requested channel count, then handed to the sink sample by sample.
    void OnBufferProbed(const QAudioBuffer& buffer);

protected:
    void run() override;

private:
    bool EnsureConverter(int channels);
    void Fail(const std::string& why);
    void Deliver(const float* samples, long frames, int fromChannels);

    void* mContext;
    QString mDeviceName;
    Sink mSink;
    int mTargetRate;
    int mChannels;
    std::atomic<bool> mStop{true};
    SRC_STATE* mConverter = nullptr;
    int mConverterChannels = 0;
    // Work arrays, allocated once: captured samples as float, converted samples.
    std::vector<float> mCaptured;
    std::vector<float> mConverted;
    // One warning per kind of problem and capture, not one per buffer.
    bool mWarnedFormat = false;
    bool mWarnedConversion = false;
    // Serialises StartCapture and StopCapture.
    std::mutex mControl;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> mLastDelivery{0};  // when the device last delivered samples
    mutable std::mutex mFailureLock;
    std::string mFailure;
};

class MicrophoneSourceImpl : public QObject {
    Q_OBJECT
public:
    MicrophoneSourceImpl(void* sinkContext, void (*sink)(void*, float));
    ~MicrophoneSourceImpl() override;

    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    void Start();
    void Stop();
    std::string Failure() const;

private:
    void* mSinkContext;
    void (*mSink)(void*, float);
    AudioRecorder* mRecorder = nullptr;
};

}  // namespace tonvane
