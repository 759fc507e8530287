#pragma once
// The capture thread behind MicrophoneSource.

#include "service/wav/RateConverter.h"

#include <QAudioBuffer>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tonvane {

// The names of the input devices, listed on a thread of its own while any capture watches,
// one listing for all of them. A listing is slow: tens of milliseconds of processor time
// (several times that under a sanitizer), and each ALSA device it names opens a connection
// to the sound server; on a loaded machine one takes seconds. Made on a capture thread it
// kept that capture from reading its device for as long.
class InputListing {
public:
    using Clock = std::chrono::steady_clock;
    using Lister = std::function<std::vector<QString>()>;

    // Lists with list, every period while watched.
    InputListing(Lister list, std::chrono::milliseconds period);
    // Nothing may watch any more.
    ~InputListing();
    InputListing(const InputListing&) = delete;
    InputListing& operator=(const InputListing&) = delete;

    // The system's input devices, listed once a second.
    static InputListing& System();

    // A capture starts or stops watching. The first starts the listing thread; the last
    // ends it and waits for a listing in progress, so no listing outlives the captures.
    void Watch();
    void Unwatch();
    // True once a listing begun after since has not named the device.
    bool Unlisted(const QString& name, Clock::time_point since) const;

private:
    void Run(int generation);

    Lister mList;
    std::chrono::milliseconds mPeriod;
    mutable std::mutex mLock;
    std::condition_variable mWake;
    int mWatchers = 0;
    int mGeneration = 0;  // of the listing thread that is to run; changed to end it
    std::thread mThread;
    std::vector<QString> mNames;    // the latest listing
    Clock::time_point mListedAt{};  // when it began
};

// A device's watch of a listing, for as long as it lives; with no listing it watches
// nothing.
class ListingWatch {
public:
    explicit ListingWatch(InputListing* listing) : mListing(listing) {
        if (mListing) mListing->Watch();
    }
    ~ListingWatch() {
        if (mListing) mListing->Unwatch();
    }
    ListingWatch(const ListingWatch&) = delete;
    ListingWatch& operator=(const ListingWatch&) = delete;

private:
    InputListing* mListing;
};

class AudioRecorder : public QThread {
    Q_OBJECT
public:
    using Sink = std::function<void(void*, float)>;

    // converter: libsamplerate's medium sinc converter, first made for `channels`. The
    // device must stay in listing (by default the system's) while it is captured.
    AudioRecorder(const QString& deviceName, Sink sink, int targetRate, int channels,
                  void* context, InputListing* listing = nullptr);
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
    using Clock = std::chrono::steady_clock;

    void Fail(const std::string& why);
    void Deliver(const float* samples, long frames, int fromChannels);
    // The running capture, opened at opened, has lost its device: it delivers nothing, or
    // the device is no longer listed.
    bool DeviceLost(Clock::time_point opened) const;
    // Captures source (empty: the default one) from the sound server until stopped or
    // lost.
    void RecordFromServer(const std::string& source);

    void* mContext;
    InputListing& mListing;
    QString mDeviceName;
    Sink mSink;
    int mTargetRate;
    int mChannels;
    std::atomic<bool> mStop{true};
    RateConverter mConverter;
    // Work arrays, allocated once: captured samples as float, converted samples.
    std::vector<float> mCaptured;
    std::vector<float> mConverted;
    // One warning per kind of problem and capture, not one per buffer.
    bool mWarnedFormat = false;
    bool mWarnedConversion = false;
    // Serialises StartCapture and StopCapture.
    std::mutex mControl;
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
