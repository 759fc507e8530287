#include "service/audio/AudioOutput.h"

#include "service/audio/DeviceRoutes.h"
#include "service/audio/PcmFormat.h"
#include "service/audio/Persist.h"
#include "service/audio/SoundServer.h"
#include "service/audio/SpeakersSource.h"

#include <QAudioOutput>
#include <QEventLoop>
#include <QIODevice>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tonvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFeedPeriod = std::chrono::milliseconds(10);
// A device that has taken nothing for this long while samples wait has stopped playing.
constexpr auto kStallLimit = std::chrono::seconds(4);

// Progress is what the device takes: with samples waiting and the device taking none of
// them for a while, it has stopped. A playback with nothing queued is idle, not stalled.
class StallWatch {
public:
    void Note(bool took, bool ready, std::size_t queued) {
        if (took || ready || queued == 0) mLast = Clock::now();
    }
    bool Stalled() const { return Clock::now() - mLast > kStallLimit; }

private:
    Clock::time_point mLast = Clock::now();
};

struct PlaybackSetup {
    std::string name;  // as the user named the device
    DeviceRoute route;
    int rate;
    int channels;
    std::shared_ptr<PlaybackQueue> queue;
    // Set while the device takes samples: from the first it took to the end of the run.
    std::shared_ptr<std::atomic<bool>> playing;
};

std::string Words(const std::string& name) { return "the output device " + name; }

// Plays to one of the sound server's devices on a connection of the playback's own.
void PlayOnServer(DeviceRun& run, const PlaybackSetup& setup) {
    const std::atomic<bool>& stop = run.Stopping();
    std::unique_ptr<ServerStream> stream;
    // Each attempt on a connection of its own, as a refused one stays failed.
    const bool opened = Persist([&] {
        stream = std::make_unique<ServerStream>();
        return stream->Open(DeviceDirection::Playback, setup.route.serverDevice, setup.rate,
                            setup.channels, stop);
    }, stop);
    if (!opened) {
        run.Fail(Words(setup.name) + " cannot be opened");
        return;
    }
    setup.queue->Clear();
    std::vector<std::int16_t> staging;
    StallWatch watch;
    while (!stop) {
        if (!stream->Step(kFeedPeriod)) {
            run.Fail(Words(setup.name) + " stopped working");
            break;
        }
        const std::size_t room = stream->Writable() / sizeof(std::int16_t);
        const std::size_t n = room > 0 ? setup.queue->Take(staging, room) : 0;
        if (n > 0 && !stream->Write(staging.data(), n * sizeof(std::int16_t))) {
            run.Fail(Words(setup.name) + " stopped working");
            break;
        }
        if (n > 0) *setup.playing = true;
        watch.Note(n > 0, room > 0, setup.queue->Size());
        if (watch.Stalled()) {
            run.Fail(Words(setup.name) + " stopped working");
            break;
        }
    }
    *setup.playing = false;
}

// Plays to one of ALSA's own devices through Qt, fed on this thread, which owns the output.
void PlayOnAlsa(DeviceRun& run, const PlaybackSetup& setup) {
    const std::atomic<bool>& stop = run.Stopping();
    const std::string words = Words(setup.name);
    if (setup.route.alsaDevice.isNull()) {
        run.Fail(words + " cannot be opened");
        return;
    }
    const QAudioFormat format = Pcm16Format(setup.rate, setup.channels);
    std::unique_ptr<QAudioOutput> output;
    QIODevice* device = nullptr;
    // A device that cannot be opened may still hand out a write end: only its state tells.
    const bool opened = Persist([&] {
        output = std::make_unique<QAudioOutput>(setup.route.alsaDevice, format);
        device = output->start();
        return device != nullptr && output->error() == QAudio::NoError &&
               output->state() != QAudio::StoppedState;
    }, stop);
    if (!opened) {
        run.Fail(words + " cannot be opened");
        return;
    }
    setup.queue->Clear();
    QEventLoop loop;
    QObject::connect(output.get(), &QAudioOutput::stateChanged, &loop, [&](QAudio::State state) {
        if (state == QAudio::StoppedState && output->error() != QAudio::NoError) {
            run.Fail(words + " stopped working");
            loop.quit();
        }
    });
    std::vector<std::int16_t> staging;
    std::size_t pending = 0;  // staged samples the device has not taken yet
    StallWatch watch;
    QTimer feed;
    feed.setInterval(static_cast<int>(kFeedPeriod.count()));
    QObject::connect(&feed, &QTimer::timeout, &loop, [&] {
        if (stop) {
            loop.quit();
            return;
        }
        const std::size_t frame = static_cast<std::size_t>(setup.channels);
        const std::size_t room = static_cast<std::size_t>(std::max(0, output->bytesFree())) / 2;
        if (pending == 0 && room > 0) pending = setup.queue->Take(staging, room - room % frame);
        std::size_t took = 0;
        if (pending > 0 && room > 0) {
            const qint64 written = device->write(reinterpret_cast<const char*>(staging.data()),
                                                 static_cast<qint64>(2 * std::min(pending, room)));
            took = written > 0 ? static_cast<std::size_t>(written) / 2 : 0;
            staging.erase(staging.begin(), staging.begin() + static_cast<std::ptrdiff_t>(took));
            pending -= took;
            if (took > 0) *setup.playing = true;
        }
        watch.Note(took > 0, false, pending + setup.queue->Size());
        if (watch.Stalled()) {
            run.Fail(words + " stopped working");
            loop.quit();
        }
    });
    feed.start();
    loop.exec();
    *setup.playing = false;
    device->close();
    output->stop();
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

PlaybackQueue::PlaybackQueue(std::size_t maxSamples, int channels)
    : mMax(maxSamples), mFrame(static_cast<std::size_t>(std::max(1, channels))) {}

void PlaybackQueue::Push(const float* samples, int count) {
    if (samples == nullptr || count <= 0) return;
    std::lock_guard<std::mutex> guard(mLock);
    for (int i = 0; i < count; ++i) mSamples.push_back(FloatToPcm16(samples[i]));
    if (mSamples.size() > mMax) {
        // The device plays slower than the job writes (two clocks drifting apart, or no
        // device at all): drop the oldest whole frames rather than let latency grow.
        std::size_t excess = mSamples.size() - mMax;
        excess = std::min(mSamples.size(), (excess + mFrame - 1) / mFrame * mFrame);
        mSamples.erase(mSamples.begin(), mSamples.begin() + static_cast<std::ptrdiff_t>(excess));
    }
}

std::size_t PlaybackQueue::Take(std::vector<std::int16_t>& out, std::size_t most) {
    std::lock_guard<std::mutex> guard(mLock);
    std::size_t n = std::min(mSamples.size(), most);
    n -= n % mFrame;  // whole frames only
    out.assign(mSamples.begin(), mSamples.begin() + static_cast<std::ptrdiff_t>(n));
    mSamples.erase(mSamples.begin(), mSamples.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::size_t PlaybackQueue::Size() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mSamples.size();
}

void PlaybackQueue::Clear() {
    std::lock_guard<std::mutex> guard(mLock);
    mSamples.clear();
}

AudioOutput::AudioOutput(const QString& deviceName, int sampleRate, int channels)
    : mDeviceName(deviceName), mSampleRate(sampleRate), mChannels(channels),
      mQueue(std::make_shared<PlaybackQueue>(
          static_cast<std::size_t>(kMaxQueuedSeconds) * std::max(1, sampleRate) *
              std::max(1, channels),
          channels)),
      mPlaying(std::make_shared<std::atomic<bool>>(false)),
      mThread(Words(deviceName.toStdString())) {}

AudioOutput::~AudioOutput() { StopPlayback(); }

void AudioOutput::StartPlayback() {
    if (mThread.Running()) return;
    PlaybackSetup setup{mDeviceName.toStdString(), {}, mSampleRate, mChannels, mQueue, mPlaying};
    const QString name = mDeviceName;
    mThread.Start([setup, name](DeviceRun& run) mutable {
        // Looked up on the device thread: ALSA's configuration is read from disk.
        setup.route = RouteOf(name, DeviceDirection::Playback);
        if (setup.route.server)
            PlayOnServer(run, setup);
        else
            PlayOnAlsa(run, setup);
    });
}

void AudioOutput::RequestStop() { mThread.RequestStop(); }

void AudioOutput::StopPlayback() { StopPlayback(Clock::now() + DeviceThread::kStopLimit); }

void AudioOutput::StopPlayback(std::chrono::steady_clock::time_point deadline) {
    mThread.Stop(deadline);
    // Samples still queued at a stop are dropped.
    mQueue->Clear();
}

void AudioOutput::Write(const float* samples, int count) { mQueue->Push(samples, count); }

std::size_t AudioOutput::QueuedSamples() const { return mQueue->Size(); }

bool AudioOutput::Playing() const { return *mPlaying && mThread.Running(); }

std::string AudioOutput::Failure() const { return mThread.Failure(); }

SpeakersSourceImpl::~SpeakersSourceImpl() { delete mOutput; }

void SpeakersSourceImpl::Open(const std::wstring& deviceName, int sampleRate, int channels) {
    AudioOutput* previous = mOutput;
    mOutput = new AudioOutput(QString::fromStdWString(deviceName), sampleRate, channels);
    delete previous;
}

void SpeakersSourceImpl::Start() {
    if (mOutput != nullptr) mOutput->StartPlayback();
}

void SpeakersSourceImpl::RequestStop() {
    if (mOutput != nullptr) mOutput->RequestStop();
}

void SpeakersSourceImpl::Stop(std::chrono::steady_clock::time_point deadline) {
    if (mOutput != nullptr) mOutput->StopPlayback(deadline);
}

void SpeakersSourceImpl::Write(const float* samples, int count) {
    if (mOutput != nullptr) mOutput->Write(samples, count);
}

bool SpeakersSourceImpl::Playing() const { return mOutput != nullptr && mOutput->Playing(); }

std::string SpeakersSourceImpl::Failure() const {
    return mOutput != nullptr ? mOutput->Failure() : std::string();
}

SpeakersSource::SpeakersSource() : mImpl(new SpeakersSourceImpl) {}

SpeakersSource::~SpeakersSource() { delete mImpl; }

void SpeakersSource::Open(const std::wstring& deviceName, int sampleRate, int channels) {
    mImpl->Open(deviceName, sampleRate, channels);
}

void SpeakersSource::Start(void*) { mImpl->Start(); }

void SpeakersSource::RequestStop() { mImpl->RequestStop(); }

void SpeakersSource::Stop(void*) { mImpl->Stop(std::chrono::steady_clock::now() + DeviceThread::kStopLimit); }

void SpeakersSource::Stop(std::chrono::steady_clock::time_point deadline) { mImpl->Stop(deadline); }

void SpeakersSource::Write(const float* samples, int count) { mImpl->Write(samples, count); }

bool SpeakersSource::Playing() const { return mImpl->Playing(); }

std::string SpeakersSource::Failure() const { return mImpl->Failure(); }

}  // namespace tonvane
