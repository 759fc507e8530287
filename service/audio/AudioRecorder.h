#pragma once
// The capture behind MicrophoneSource: the thread that owns the input device and hands
// what it delivers, converted, to the sink.

#include "service/audio/CaptureConversion.h"
#include "service/audio/DeviceThread.h"

#include <QAudioBuffer>
#include <QObject>
#include <QString>

#include <chrono>
#include <string>

namespace tonvane {

class AudioRecorder {
public:
    using Sink = CaptureConverter::Sink;

    AudioRecorder(const QString& deviceName, Sink sink, int targetRate, int channels,
                  void* context);
    // Stops the capture as StopCapture does.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Starts a new capture thread; nothing while a capture is running.
    void StartCapture();
    // Asks the capture thread to end without waiting for it.
    void RequestStop();
    // Ends the capture thread and waits for it to close the device, at most until the
    // deadline (by default DeviceThread::kStopLimit from now): a device that does not
    // answer is left behind, and the capture fails with "... stopped answering". No
    // sample reaches the sink after it returns.
    void StopCapture();
    void StopCapture(std::chrono::steady_clock::time_point deadline);
    // Why the capture started last could not run or ended by itself, in words that name
    // the device; empty while it runs as asked (or was only stopped).
    std::string Failure() const;

    // One buffer as a device would deliver it, converted and handed to the sink on the
    // caller's thread, through a converter of its own (not the running capture's).
    void OnBufferProbed(const QAudioBuffer& buffer);

private:
    QString mDeviceName;
    Sink mSink;
    int mTargetRate;
    int mChannels;
    void* mContext;
    CaptureConverter mProbe;
    DeviceThread mThread;
};

class MicrophoneSourceImpl : public QObject {
    Q_OBJECT
public:
    MicrophoneSourceImpl(void* sinkContext, void (*sink)(void*, float));
    ~MicrophoneSourceImpl() override;

    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    void Start();
    void RequestStop();
    void Stop(std::chrono::steady_clock::time_point deadline);
    std::string Failure() const;

private:
    void* mSinkContext;
    void (*mSink)(void*, float);
    AudioRecorder* mRecorder = nullptr;
};

}  // namespace tonvane
