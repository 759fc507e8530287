#include "service/audio/AudioOutput.h"

#include "service/audio/AudioRecorder.h"
#include "service/audio/PcmFormat.h"
#include "service/audio/Persist.h"
#include "service/audio/SpeakersSource.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QIODevice>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace tonvane {
namespace {

constexpr std::size_t kFeedSamples = 1048576;
constexpr auto kFeedPeriod = std::chrono::milliseconds(10);
// A device that has taken nothing for this long while samples wait has stopped playing.
constexpr auto kStallLimit = std::chrono::seconds(4);
constexpr int kWatchPeriod = 250;  // ms
constexpr auto kListingPeriod = std::chrono::seconds(1);

// The named output device and whether it was found; the default output device when no
// device has that name.
QAudioDeviceInfo FindOutputDevice(const QString& name, bool* found) {
    const auto devices = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    for (const QAudioDeviceInfo& device : devices) {
        if (device.deviceName() == name) {
            *found = true;
            return device;
        }
    }
    *found = false;
    return QAudioDeviceInfo::defaultOutputDevice();
}

std::vector<QString> ListOutputs() {
    std::vector<QString> names;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
        names.push_back(device.deviceName());
    return names;
}

// The output devices, listed once a second while any playback watches: a device removed
// from the sound server has its stream moved to another one, which would go on playing
// where the user did not ask for it.
InputListing& OutputListing() {
    static InputListing listing(&ListOutputs, kListingPeriod);
    return listing;
}

}  // namespace

std::int16_t FloatToPcm16(float x) {
    if (!std::isfinite(x)) return 0;
    const float y = x * 2147483648.0f;
    if (y < -2147483648.0f) return -32768;
    if (y >= 2147483648.0f) return 32767;
    const std::int32_t wide = static_cast<std::int32_t>(y);
    // Floor division, so negative values round toward minus infinity at 16 bits.
    const std::int32_t floored = wide >= 0 ? wide / 65536 : -((-(wide + 1)) / 65536) - 1;
    return static_cast<std::int16_t>(floored);
}

AudioOutput::AudioOutput(const QString& deviceName, int sampleRate, int channels)
    : mDeviceName(deviceName), mSampleRate(sampleRate), mChannels(channels),
      mMaxQueued(static_cast<std::size_t>(kMaxQueuedSeconds) * std::max(1, sampleRate) *
                 std::max(1, channels)) {}

AudioOutput::~AudioOutput() {
    {
        std::lock_guard<std::mutex> guard(mControl);
        mStop = true;
        quit();
    }
    wait();
    // run has always deleted its output by now; this is only a safety net.
    delete mOutput;
}

void AudioOutput::StartPlayback() {
    std::lock_guard<std::mutex> guard(mControl);
    if (isRunning() && !mStop) return;
    // A stopped playback may still be ending; QThread::start would do nothing then.
    wait();
    Fail({});
    mStop = false;
    start(QThread::InheritPriority);
}

void AudioOutput::StopPlayback() {
    {
        std::lock_guard<std::mutex> guard(mControl);
        if (mStop) return;
        mStop = true;
        quit();
    }
    // Return only once the device thread has ended, so nothing it still delivers can
    // reach whatever runs next.
    if (QThread::currentThread() != this) wait();
}

void AudioOutput::Write(const float* samples, int count) {
    if (samples == nullptr || count <= 0) return;
    std::unique_lock<std::shared_mutex> guard(mLock);
    for (int i = 0; i < count; ++i) mQueue.push_back(FloatToPcm16(samples[i]));
    if (mQueue.size() > mMaxQueued) {
        // The device plays slower than the job writes (two clocks drifting apart, or no
        // device at all): drop the oldest whole frames rather than let latency grow.
        const std::size_t frame = static_cast<std::size_t>(std::max(1, mChannels));
        std::size_t excess = mQueue.size() - mMaxQueued;
        excess = std::min(mQueue.size(), (excess + frame - 1) / frame * frame);
        mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(excess));
    }
}

std::size_t AudioOutput::QueuedSamples() const {
    std::shared_lock<std::shared_mutex> guard(mLock);
    return mQueue.size();
}

void AudioOutput::Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mFailureLock);
    mFailure = why;
}

std::string AudioOutput::Failure() const {
    std::lock_guard<std::mutex> lock(mFailureLock);
    return mFailure;
}

void AudioOutput::run() {
    std::thread feeder;
    const std::string name = mDeviceName.toStdString();
    try {
        if (!mStop) {
            bool named = false;
            const QAudioDeviceInfo device = FindOutputDevice(mDeviceName, &named);
            const QAudioFormat format = Pcm16Format(mSampleRate, mChannels);
            // A device that cannot be opened may still hand out a write end: only its
            // state tells. A busy sound server refuses for a moment, so that counts only
            // once it has held for a while.
            const bool open = Persist([&] {
                std::unique_lock<std::shared_mutex> guard(mLock);
                delete mOutput;
                mOutput = new QAudioOutput(device, format);
                mDevice = mOutput->start();
                mQueue.clear();
                return mDevice != nullptr && mOutput->error() == QAudio::NoError &&
                       mOutput->state() != QAudio::StoppedState;
            }, mStop);
            if (!open) {
                if (!mStop) Fail("the output device " + name + " cannot be opened");
            } else {
                feeder = std::thread([this] { FeedAudioOutput(); });
                // A device that fails stops the output; one that goes away has the stream
                // moved elsewhere or merely stops taking samples. Each ends the playback,
                // which then says why.
                auto stopped = [this, &name] {
                    if (mStop) return;
                    Fail("the output device " + name + " stopped working");
                    quit();
                };
                QAudioOutput* output = mOutput;
                connect(output, &QAudioOutput::stateChanged, [output, stopped](QAudio::State state) {
                    if (state == QAudio::StoppedState && output->error() != QAudio::NoError)
                        stopped();
                });
                const ListingWatch watching(named ? &OutputListing() : nullptr);
                using Clock = InputListing::Clock;
                const Clock::time_point opened = Clock::now();
                // Progress is what the device took: with samples waiting and the device
                // taking none of them for a while, it has stopped.
                Clock::time_point lastTaken = opened;
                std::uint64_t taken = mTaken;
                QTimer watch;
                watch.setInterval(kWatchPeriod);
                connect(&watch, &QTimer::timeout, [&] {
                    const Clock::time_point now = Clock::now();
                    if (mTaken != taken || QueuedSamples() == 0) {
                        taken = mTaken;
                        lastTaken = now;
                    }
                    if (now - lastTaken > kStallLimit ||
                        (named && OutputListing().Unlisted(mDeviceName, opened)))
                        stopped();
                });
                watch.start();
                exec();
            }
        }
    } catch (const std::exception& e) {
        Fail("the playback on " + name + " ended: " + e.what());
    } catch (...) {
        Fail("the playback on " + name + " ended");
    }
    // The feeder ends on the stop flag; make sure it is set even after a failure.
    mStop = true;
    if (feeder.joinable()) feeder.join();
    std::unique_lock<std::shared_mutex> guard(mLock);
    if (mDevice != nullptr) mDevice->close();
    if (mOutput != nullptr) mOutput->stop();
    mDevice = nullptr;
    delete mOutput;
    mOutput = nullptr;
    mQueue.clear();
}

void AudioOutput::FeedAudioOutput() {
    try {
        mFeed.assign(kFeedSamples, 0);
        while (!mStop) {
            std::this_thread::sleep_for(kFeedPeriod);
            WritePendingSamples();
        }
    } catch (const std::exception& e) {
        qWarning("Speakers: feeding ended: %s", e.what());
    } catch (...) {
        qWarning("Speakers: feeding ended");
    }
}

void AudioOutput::WritePendingSamples() {
    // Wait until the device takes bytes again, or until playback stops.
    for (;;) {
        if (mStop) return;
        {
            std::shared_lock<std::shared_mutex> guard(mLock);
            if (mOutput == nullptr || mDevice == nullptr) return;
            if (mOutput->bytesFree() > 0) break;
        }
        std::this_thread::sleep_for(kFeedPeriod);
    }
    std::unique_lock<std::shared_mutex> guard(mLock);
    if (mOutput == nullptr || mDevice == nullptr || mQueue.empty()) return;
    const std::size_t frame = static_cast<std::size_t>(std::max(1, mChannels));
    std::size_t n = std::min({mQueue.size(), static_cast<std::size_t>(mOutput->bytesFree()) / 2,
                              mFeed.size()});
    n -= n % frame;  // whole frames only
    if (n == 0) return;
    std::copy(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(n), mFeed.begin());
    const qint64 written =
        mDevice->write(reinterpret_cast<const char*>(mFeed.data()), static_cast<qint64>(2 * n));
    if (written <= 0) return;  // nothing taken: everything stays queued
    // What the device did not take stays queued, oldest first.
    const std::size_t taken = std::min(n, static_cast<std::size_t>(written) / 2);
    mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(taken));
    mTaken += taken;
}

SpeakersSourceImpl::~SpeakersSourceImpl() { delete mOutput; }

void SpeakersSourceImpl::Open(const std::wstring& deviceName, int sampleRate, int channels) {
    AudioOutput* previous = mOutput;
    mOutput = new AudioOutput(QString::fromStdWString(deviceName), sampleRate, channels);
    delete previous;
}

void SpeakersSourceImpl::Start() {
    if (mOutput != nullptr) mOutput->StartPlayback();
}

void SpeakersSourceImpl::Stop() {
    if (mOutput != nullptr) mOutput->StopPlayback();
}

void SpeakersSourceImpl::Write(const float* samples, int count) {
    if (mOutput != nullptr) mOutput->Write(samples, count);
}

std::string SpeakersSourceImpl::Failure() const {
    return mOutput != nullptr ? mOutput->Failure() : std::string();
}

SpeakersSource::SpeakersSource() : mImpl(new SpeakersSourceImpl) {}

SpeakersSource::~SpeakersSource() { delete mImpl; }

void SpeakersSource::Open(const std::wstring& deviceName, int sampleRate, int channels) {
    mImpl->Open(deviceName, sampleRate, channels);
}

void SpeakersSource::Start(void*) { mImpl->Start(); }

void SpeakersSource::Stop(void*) { mImpl->Stop(); }

void SpeakersSource::Write(const float* samples, int count) { mImpl->Write(samples, count); }

std::string SpeakersSource::Failure() const { return mImpl->Failure(); }

}  // namespace tonvane
