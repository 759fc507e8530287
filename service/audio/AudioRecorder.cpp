#include "service/audio/AudioRecorder.h"

#include "service/audio/MicrophoneSource.h"
#include "service/audio/PcmFormat.h"
#include "service/audio/Persist.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QByteArray>
#include <QIODevice>
#include <QTimer>
#include <QtGlobal>

#include <alsa/asoundlib.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tonvane {
namespace {

// A running capture that has delivered nothing for this long has lost its device; sound
// servers keep delivering (silence included) while a device is there.
constexpr auto kStallLimit = std::chrono::seconds(4);
constexpr auto kWatchPeriod = std::chrono::milliseconds(250);
constexpr auto kListingPeriod = std::chrono::seconds(1);

// Room of each work array, in samples (all channels together).
constexpr std::size_t kWorkSamples = 100000;

// The write end QAudioInput pushes captured bytes into. Hands them on to the recorder as
// buffers of whole frames; a partial frame at the end of a write waits for the next one.
class CaptureDevice : public QIODevice {
public:
    CaptureDevice(AudioRecorder* recorder, const QAudioFormat& format)
        : mRecorder(recorder), mFormat(format),
          mFrameBytes(std::max(1, format.bytesPerFrame())) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* data, qint64 length) override {
        if (length <= 0) return 0;
        qint64 used = 0;
        if (!mPartial.isEmpty()) {
            const qint64 need = std::min<qint64>(mFrameBytes - mPartial.size(), length);
            mPartial.append(data, static_cast<int>(need));
            used = need;
            if (mPartial.size() == mFrameBytes) {
                mRecorder->OnBufferProbed(QAudioBuffer(mPartial, mFormat));
                mPartial.clear();
            }
        }
        const qint64 whole = (length - used) / mFrameBytes * mFrameBytes;
        if (whole > 0) {
            // The buffer copies the bytes; they are only valid during this call.
            mRecorder->OnBufferProbed(QAudioBuffer(
                QByteArray::fromRawData(data + used, static_cast<int>(whole)), mFormat));
            used += whole;
        }
        if (used < length) mPartial.append(data + used, static_cast<int>(length - used));
        return length;
    }

private:
    AudioRecorder* mRecorder;
    QAudioFormat mFormat;
    int mFrameBytes;
    QByteArray mPartial;
};

std::vector<QString> ListInputs() {
    std::vector<QString> names;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
        names.push_back(device.deviceName());
    return names;
}

// The listed input device of that name; a null device when none is listed. Nothing else
// stands in for it: a capture of another device would pass for the one asked for.
QAudioDeviceInfo FindInputDevice(const QString& name) {
    const auto devices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    for (const QAudioDeviceInfo& device : devices) {
        if (device.deviceName() == name) return device;
    }
    return {};
}

// 16-bit signed samples with the channels asked for, at the job's working rate, so that
// nothing needs converting; where the device refuses that rate, at its own preferred rate
// (a device's preferred rate may be the lowest it takes, which would lose everything above
// a few kHz, so a passing refusal must not lead there); failing both, the device's
// nearest format.
QAudioFormat CaptureFormat(const QAudioDeviceInfo& device, int targetRate, int channels,
                           const std::atomic<bool>& stop) {
    QAudioFormat format = Pcm16Format(targetRate, channels);
    if (Persist([&] { return device.isFormatSupported(format); }, stop)) return format;
    const int deviceRate = device.preferredFormat().sampleRate();
    if (deviceRate > 0) format.setSampleRate(deviceRate);
    return device.isFormatSupported(format) ? format : device.nearestFormat(format);
}

// The source a device records on the sound server, where it is one of the server's own
// (empty: whatever source the server takes by default); none where only Qt's ALSA plugin
// can capture it. Besides the server's sources Qt lists ALSA's devices, and some of those
// ("default" while the server runs, "pulse") are the server again: ALSA's pulse plugin,
// which records the source its definition names, or else the default one. Qt's ALSA
// plugin cannot be trusted with them: when the server goes away, its read fails, the
// plugin closes the device, fails to open it again and prepares the handle it did not
// get, which aborts the whole process.
std::optional<std::string> ServerSourceOf(const QAudioDeviceInfo& device) {
    if (device.realm() != QLatin1String("alsa")) return device.deviceName().toStdString();
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) return std::nullopt;
    std::optional<std::string> source;
    snd_config_t* definition = nullptr;
    const QByteArray name = device.deviceName().toLocal8Bit();
    if (snd_config_search_definition(top, "pcm", name.constData(), &definition) >= 0) {
        snd_config_t* field = nullptr;
        const char* text = nullptr;
        if (snd_config_search(definition, "type", &field) >= 0 &&
            snd_config_get_string(field, &text) >= 0 && std::strcmp(text, "pulse") == 0) {
            source.emplace();
            if (snd_config_search(definition, "device", &field) >= 0 &&
                snd_config_get_string(field, &text) >= 0 && text != nullptr) {
                source = text;
            }
        }
        snd_config_delete(definition);
    }
    snd_config_unref(top);
    return source;
}

// A recording from the sound server on a connection of its own, driven by the thread that
// pumps it. Qt's sound server plugin shares one connection for the whole process and, once
// the server has been away for more than a moment, never makes a new one: every capture
// through it fails from then on, though the server is back. A connection per capture
// opens whatever the server offers at that time, as a new process would.
class ServerRecording {
public:
    ServerRecording() = default;
    ~ServerRecording() {
        if (mStream != nullptr) {
            pa_stream_disconnect(mStream);
            pa_stream_unref(mStream);
        }
        if (mContext != nullptr) {
            pa_context_disconnect(mContext);
            pa_context_unref(mContext);
        }
        if (mLoop != nullptr) pa_mainloop_free(mLoop);
    }
    ServerRecording(const ServerRecording&) = delete;
    ServerRecording& operator=(const ServerRecording&) = delete;

    // Records source (empty: the server's default, followed where the server moves it; a
    // named one is never exchanged for another) as 16-bit samples with the channels asked
    // for, at rate where the server can convert to it, else at the rate of its own
    // devices. False when the server or the source cannot be reached by the time limit
    // or while stop is set.
    bool Open(const std::string& source, int rate, int channels, const std::atomic<bool>& stop) {
        const Clock::time_point end = Clock::now() + kOpenLimit;
        const auto await = [&](const std::function<int()>& state) {
            for (;;) {
                const int s = state();
                if (s != 0) return s > 0;
                if (stop || Clock::now() > end || !Step(kOpenPoll)) return false;
            }
        };
        mLoop = pa_mainloop_new();
        if (mLoop == nullptr) return false;
        mContext = pa_context_new(pa_mainloop_get_api(mLoop), "Tonvane");
        if (mContext == nullptr ||
            pa_context_connect(mContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
            !await([&] {
                const pa_context_state_t s = pa_context_get_state(mContext);
                return s == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(s) ? 0 : -1;
            })) {
            return false;
        }
        pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate),
                            static_cast<std::uint8_t>(channels)};
        if (!pa_sample_spec_valid(&spec)) spec.rate = kFallbackRate;
        mStream = pa_stream_new(mContext, "Capture", &spec, nullptr);
        if (mStream == nullptr) return false;
        pa_buffer_attr attr;
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | (source.empty() ? 0 : PA_STREAM_DONT_MOVE));
        if (pa_stream_connect_record(mStream, source.empty() ? nullptr : source.c_str(), &attr,
                                     flags) < 0) {
            return false;
        }
        mRate = static_cast<int>(spec.rate);
        return await([&] {
            const pa_stream_state_t s = pa_stream_get_state(mStream);
            return s == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(s) ? 0 : -1;
        });
    }

    int Rate() const { return mRate; }

    // Waits up to timeout for the server and hands everything recorded by then to deliver.
    // False once the recording has ended: the server went away, or the source did.
    bool Pump(std::chrono::milliseconds timeout,
              const std::function<void(const char*, std::size_t)>& deliver) {
        if (!Step(timeout)) return false;
        for (;;) {
            if (pa_context_get_state(mContext) != PA_CONTEXT_READY ||
                pa_stream_get_state(mStream) != PA_STREAM_READY) {
                return false;
            }
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(mStream, &data, &bytes) < 0) return false;
            if (bytes == 0) return true;
            if (data != nullptr) deliver(static_cast<const char*>(data), bytes);  // else a gap
            pa_stream_drop(mStream);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kOpenLimit = std::chrono::seconds(10);
    static constexpr auto kOpenPoll = std::chrono::milliseconds(50);
    static constexpr pa_usec_t kFragmentUsec = 20000;
    static constexpr std::uint32_t kFallbackRate = 48000;

    bool Step(std::chrono::milliseconds timeout) {
        return pa_mainloop_prepare(mLoop, static_cast<int>(timeout.count() * 1000)) >= 0 &&
               pa_mainloop_poll(mLoop) >= 0 && pa_mainloop_dispatch(mLoop) >= 0;
    }

    pa_mainloop* mLoop = nullptr;
    pa_context* mContext = nullptr;
    pa_stream* mStream = nullptr;
    int mRate = 0;
};

// Converts count samples of the given format to float; false for a format not handled.
bool DecodeSamples(const QAudioFormat& format, const char* data, std::size_t count,
                   float* out) {
    const bool swap = format.byteOrder() != QAudioFormat::LittleEndian;
    auto load = [swap](const char* p, unsigned char* bytes, int size) {
        std::memcpy(bytes, p, size);
        if (swap) std::reverse(bytes, bytes + size);
    };
    const int size = format.sampleSize();
    switch (format.sampleType()) {
    case QAudioFormat::SignedInt:
        if (size == 16) {
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t s;
                load(data + 2 * i, reinterpret_cast<unsigned char*>(&s), 2);
                out[i] = static_cast<float>(s) / 32768.0f;
            }
            return true;
        }
        if (size == 32) {
            for (std::size_t i = 0; i < count; ++i) {
                std::int32_t s;
                load(data + 4 * i, reinterpret_cast<unsigned char*>(&s), 4);
                out[i] = static_cast<float>(static_cast<double>(s) / 2147483648.0);
            }
            return true;
        }
        return false;
    case QAudioFormat::UnSignedInt:
        if (size == 8) {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = (static_cast<float>(static_cast<unsigned char>(data[i])) - 128.0f) /
                         128.0f;
            }
            return true;
        }
        return false;
    case QAudioFormat::Float:
        if (size == 32) {
            for (std::size_t i = 0; i < count; ++i) {
                load(data + 4 * i, reinterpret_cast<unsigned char*>(out + i), 4);
            }
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace

InputListing::InputListing(Lister list, std::chrono::milliseconds period)
    : mList(std::move(list)), mPeriod(period) {}

InputListing::~InputListing() {
    if (mThread.joinable()) mThread.join();
}

InputListing& InputListing::System() {
    static InputListing listing(&ListInputs, kListingPeriod);
    return listing;
}

void InputListing::Watch() {
    std::lock_guard<std::mutex> guard(mLock);
    // The last watcher took the thread before it ended it, so none runs now.
    if (mWatchers++ == 0)
        mThread = std::thread([this, generation = ++mGeneration] { Run(generation); });
}

void InputListing::Unwatch() {
    std::thread ended;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (--mWatchers > 0) return;
        ++mGeneration;
        ended = std::move(mThread);
    }
    mWake.notify_all();
    if (ended.joinable()) ended.join();
}

bool InputListing::Unlisted(const QString& name, Clock::time_point since) const {
    std::lock_guard<std::mutex> guard(mLock);
    return mListedAt > since && std::find(mNames.begin(), mNames.end(), name) == mNames.end();
}

void InputListing::Run(int generation) {
    std::unique_lock<std::mutex> guard(mLock);
    while (generation == mGeneration) {
        const Clock::time_point began = Clock::now();
        guard.unlock();
        std::vector<QString> names;
        bool listed = true;
        try {
            names = mList();
        } catch (...) {
            listed = false;  // nothing learnt; the next listing tells
        }
        guard.lock();
        if (listed) {
            mNames = std::move(names);
            mListedAt = began;
        }
        mWake.wait_for(guard, mPeriod, [&] { return generation != mGeneration; });
    }
}

AudioRecorder::AudioRecorder(const QString& deviceName, Sink sink, int targetRate,
                             int channels, void* context, InputListing* listing)
    : mContext(context), mListing(listing != nullptr ? *listing : InputListing::System()),
      mDeviceName(deviceName), mSink(std::move(sink)),
      mTargetRate(targetRate), mChannels(channels), mCaptured(kWorkSamples),
      mConverted(kWorkSamples) {
    mConverter.Ensure(channels);
}

AudioRecorder::~AudioRecorder() {
    {
        std::lock_guard<std::mutex> guard(mControl);
        mStop = true;
        quit();
    }
    wait();
}

void AudioRecorder::StartCapture() {
    std::lock_guard<std::mutex> guard(mControl);
    if (isRunning() && !mStop) return;
    // A stopped capture may still be ending; QThread::start would do nothing then.
    wait();
    Fail({});
    mStop = false;
    start(QThread::InheritPriority);
}

void AudioRecorder::StopCapture() {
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

void AudioRecorder::Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mFailureLock);
    mFailure = why;
}

std::string AudioRecorder::Failure() const {
    std::lock_guard<std::mutex> lock(mFailureLock);
    return mFailure;
}

void AudioRecorder::Deliver(const float* samples, long frames, int fromChannels) {
    if (fromChannels == mChannels) {
        const long count = frames * fromChannels;
        for (long i = 0; i < count; ++i) mSink(mContext, samples[i]);
        return;
    }
    // The device delivered another channel layout than requested: mix down to one
    // channel, or give each requested channel its counterpart (the last one repeated).
    for (long f = 0; f < frames; ++f) {
        const float* frame = samples + f * fromChannels;
        if (mChannels == 1) {
            float sum = 0.0f;
            for (int c = 0; c < fromChannels; ++c) sum += frame[c];
            mSink(mContext, sum / static_cast<float>(fromChannels));
        } else {
            for (int c = 0; c < mChannels; ++c) {
                mSink(mContext, frame[std::min(c, fromChannels - 1)]);
            }
        }
    }
}

void AudioRecorder::OnBufferProbed(const QAudioBuffer& buffer) {
    mLastDelivery = Clock::now().time_since_epoch().count();
    try {
        if (!mSink || mChannels <= 0) return;
        const QAudioFormat format = buffer.format();
        const int rate = format.sampleRate();
        const int channels = format.channelCount();
        const long frames = buffer.frameCount();
        if (rate <= 0 || channels <= 0 || frames <= 0 ||
            static_cast<std::size_t>(channels) > kWorkSamples) {
            return;
        }
        const char* data = static_cast<const char*>(buffer.constData());
        const int bytesPerSample = format.sampleSize() / 8;
        const long chunkFrames = static_cast<long>(kWorkSamples) / channels;
        const double ratio = static_cast<double>(mTargetRate) / rate;
        const bool resample = rate != mTargetRate;
        if (resample && (!RateConverter::ValidRatio(ratio) || !mConverter.Ensure(channels))) {
            if (!mWarnedConversion) {
                qWarning("Microphone: cannot convert %d Hz to %d Hz", rate, mTargetRate);
                mWarnedConversion = true;
            }
            return;
        }

        // The buffer may be larger than the work arrays: take it in chunks that fit.
        for (long first = 0; first < frames; first += chunkFrames) {
            const long count = std::min(chunkFrames, frames - first);
            if (!DecodeSamples(format,
                               data + static_cast<std::size_t>(first) * channels * bytesPerSample,
                               static_cast<std::size_t>(count) * channels, mCaptured.data())) {
                if (!mWarnedFormat) {
                    qWarning("Microphone: unsupported sample format (%d bits, type %d)",
                             format.sampleSize(), static_cast<int>(format.sampleType()));
                    mWarnedFormat = true;
                }
                return;
            }
            if (!resample) {
                Deliver(mCaptured.data(), count, channels);
                continue;
            }
            // Feed the converter until every captured frame is used; it keeps its history
            // from buffer to buffer, so the input never ends.
            long used = 0;
            while (used < count) {
                const RateConverter::Step step = mConverter.Process(
                    mCaptured.data() + used * channels, count - used, mConverted.data(),
                    static_cast<long>(mConverted.size()) / channels, ratio, false);
                if (step.error != 0) {
                    if (!mWarnedConversion) {
                        qWarning("Microphone: sample rate conversion failed: %s",
                                 RateConverter::ErrorText(step.error));
                        mWarnedConversion = true;
                    }
                    return;
                }
                Deliver(mConverted.data(), step.generated, channels);
                if (step.used == 0 && step.generated == 0) break;
                used += step.used;
            }
        }
    } catch (const std::exception& e) {
        qWarning("Microphone: captured buffer dropped: %s", e.what());
    } catch (...) {
        qWarning("Microphone: captured buffer dropped");
    }
}

void AudioRecorder::run() {
    const std::string name = mDeviceName.toStdString();
    try {
        if (mStop) return;  // stopped before the thread got going
        if (mChannels <= 0 || mTargetRate <= 0) {
            Fail("the input device " + name + " cannot capture at " +
                 std::to_string(mTargetRate) + " Hz with " + std::to_string(mChannels) +
                 " channels");
            return;
        }
        const QAudioDeviceInfo device = FindInputDevice(mDeviceName);
        if (device.isNull()) {
            Fail("the input device " + name + " cannot be opened");
            return;
        }
        mWarnedFormat = false;
        mWarnedConversion = false;
        if (const std::optional<std::string> source = ServerSourceOf(device)) {
            RecordFromServer(*source);
            return;
        }
        const QAudioFormat format = CaptureFormat(device, mTargetRate, mChannels, mStop);

        // Each attempt with an input of its own: one that failed to open keeps its error.
        std::unique_ptr<QAudioInput> opened;
        std::unique_ptr<CaptureDevice> opening;
        const bool open = Persist([&] {
            opened.reset();
            opened = std::make_unique<QAudioInput>(device, format);
            opening = std::make_unique<CaptureDevice>(this, opened->format());
            opening->open(QIODevice::WriteOnly);
            opened->start(opening.get());
            return opened->error() == QAudio::NoError && opened->state() != QAudio::StoppedState;
        }, mStop);
        QAudioInput& input = *opened;
        CaptureDevice& sink = *opening;
        if (!open) {
            Fail("the input device " + name + " cannot be opened");
        } else {
            // A device that fails stops the input; one that goes away (a source removed
            // from the sound server) merely stops delivering. Either ends the capture,
            // which then says why.
            connect(&input, &QAudioInput::stateChanged, [&](QAudio::State state) {
                if (state == QAudio::StoppedState && input.error() != QAudio::NoError && !mStop) {
                    Fail("the input device " + name + " stopped working");
                    quit();
                }
            });
            const Clock::time_point opened = Clock::now();
            mLastDelivery = opened.time_since_epoch().count();
            // A capture watches the system's device list while it runs.
            const ListingWatch watching(&mListing);
            QTimer watch;
            watch.setInterval(kWatchPeriod);
            connect(&watch, &QTimer::timeout, [&] {
                if (DeviceLost(opened) && !mStop) {
                    Fail("the input device " + name + " stopped working");
                    quit();
                }
            });
            watch.start();
            exec();
        }
        input.stop();
        sink.close();
    } catch (const std::exception& e) {
        Fail("the capture from " + name + " ended: " + e.what());
    } catch (...) {
        Fail("the capture from " + name + " ended");
    }
}

bool AudioRecorder::DeviceLost(Clock::time_point opened) const {
    // A sound server may also move the capture of a removed source to another one; the
    // device must stay listed.
    const auto quiet = Clock::now() - Clock::time_point(Clock::duration(mLastDelivery.load()));
    return quiet > kStallLimit || mListing.Unlisted(mDeviceName, opened);
}

void AudioRecorder::RecordFromServer(const std::string& source) {
    const std::string name = mDeviceName.toStdString();
    // Each attempt on a connection of its own, as a refused one stays failed.
    std::unique_ptr<ServerRecording> recording;
    const bool open = Persist([&] {
        recording.reset();
        recording = std::make_unique<ServerRecording>();
        return recording->Open(source, mTargetRate, mChannels, mStop);
    }, mStop);
    if (!open) {
        // An open given up because the capture was stopped meanwhile is no failure.
        if (!mStop) Fail("the input device " + name + " cannot be opened");
        return;
    }
    CaptureDevice sink(this, Pcm16Format(recording->Rate(), mChannels));
    sink.open(QIODevice::WriteOnly);
    const Clock::time_point opened = Clock::now();
    mLastDelivery = opened.time_since_epoch().count();
    const ListingWatch watching(&mListing);
    Clock::time_point nextCheck = opened + kWatchPeriod;
    // Short waits, so that a stop is seen at once: StopCapture only sets the flag here.
    constexpr auto kPumpWait = std::chrono::milliseconds(50);
    while (!mStop) {
        bool lost = !recording->Pump(kPumpWait, [&](const char* data, std::size_t bytes) {
            sink.write(data, static_cast<qint64>(bytes));
        });
        if (!lost && Clock::now() >= nextCheck) {
            nextCheck = Clock::now() + kWatchPeriod;
            lost = DeviceLost(opened);
        }
        if (lost) {
            if (!mStop) Fail("the input device " + name + " stopped working");
            break;
        }
    }
    sink.close();
}

MicrophoneSourceImpl::MicrophoneSourceImpl(void* sinkContext, void (*sink)(void*, float))
    : mSinkContext(sinkContext), mSink(sink) {}

MicrophoneSourceImpl::~MicrophoneSourceImpl() { delete mRecorder; }

void MicrophoneSourceImpl::Open(const std::wstring& deviceName, int sampleRate,
                                int channels) {
    AudioRecorder::Sink sink;
    if (mSink != nullptr) sink = mSink;
    AudioRecorder* previous = mRecorder;
    mRecorder = new AudioRecorder(QString::fromStdWString(deviceName), std::move(sink),
                                  sampleRate, channels, mSinkContext);
    delete previous;
}

void MicrophoneSourceImpl::Start() {
    if (mRecorder != nullptr) mRecorder->StartCapture();
}

void MicrophoneSourceImpl::Stop() {
    if (mRecorder != nullptr) mRecorder->StopCapture();
}

std::string MicrophoneSourceImpl::Failure() const {
    return mRecorder != nullptr ? mRecorder->Failure() : std::string();
}

MicrophoneSource::MicrophoneSource(void* sinkContext, SampleSink sink)
    : mImpl(new MicrophoneSourceImpl(sinkContext, sink)) {}

MicrophoneSource::~MicrophoneSource() { delete mImpl; }

void MicrophoneSource::Open(const std::wstring& deviceName, int sampleRate, int channels) {
    mImpl->Open(deviceName, sampleRate, channels);
}

void MicrophoneSource::Start(void*) { mImpl->Start(); }

void MicrophoneSource::Stop(void*) { mImpl->Stop(); }

std::string MicrophoneSource::Failure() const { return mImpl->Failure(); }

}  // namespace tonvane
