#include "service/audio/AudioRecorder.h"

#include "service/audio/DeviceRoutes.h"
#include "service/audio/MicrophoneSource.h"
#include "service/audio/PcmFormat.h"
#include "service/audio/Persist.h"
#include "service/audio/SoundServer.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>

namespace tonvane {
namespace {

using Clock = std::chrono::steady_clock;

// A running capture that has delivered nothing for this long has lost its device; sound
// servers keep delivering (silence included) while a device is there.
constexpr auto kStallLimit = std::chrono::seconds(4);
// How often a capture looks at its stop flag and its device while it waits for samples.
constexpr auto kWatchPeriod = std::chrono::milliseconds(50);

struct CaptureSetup {
    std::string name;  // as the user named the device
    CaptureConverter::Sink sink;
    void* context;
    int rate;
    int channels;
};

std::string Words(const std::string& name) { return "the input device " + name; }

// When the device last delivered, and whether that was too long ago.
class DeliveryWatch {
public:
    void Delivered() { mLast = Clock::now(); }
    bool Lost() const { return Clock::now() - mLast > kStallLimit; }

private:
    Clock::time_point mLast = Clock::now();
};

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

// Records one of the sound server's sources on a connection of the capture's own. A
// named source is never exchanged for another: when it leaves the server, the server
// ends the recording, which ends the capture.
void CaptureFromServer(DeviceRun& run, const CaptureSetup& setup, const std::string& source) {
    const std::atomic<bool>& stop = run.Stopping();
    std::unique_ptr<ServerStream> stream;
    // Each attempt on a connection of its own, as a refused one stays failed.
    const bool opened = Persist([&] {
        stream = std::make_unique<ServerStream>();
        return stream->Open(DeviceDirection::Capture, source, setup.rate, setup.channels, stop);
    }, stop);
    if (!opened) {
        run.Fail(Words(setup.name) + " cannot be opened");
        return;
    }
    CaptureConverter converter(setup.sink, setup.context, setup.rate, setup.channels);
    FrameWriter frames([&](const QAudioBuffer& buffer) {
        run.Deliver([&] { converter.Convert(buffer); });
    }, Pcm16Format(stream->Rate(), setup.channels));
    DeliveryWatch watch;
    while (!stop) {
        bool lost = !stream->Step(kWatchPeriod);
        if (!lost) {
            stream->Read([&](const char* data, std::size_t bytes) {
                watch.Delivered();
                frames.write(data, static_cast<qint64>(bytes));
            });
            lost = watch.Lost();
        }
        if (lost) {
            run.Fail(Words(setup.name) + " stopped working");
            break;
        }
    }
}

// Records one of ALSA's own devices through Qt, on this thread, which owns the input.
void CaptureFromAlsa(DeviceRun& run, const CaptureSetup& setup, const QAudioDeviceInfo& device) {
    const std::atomic<bool>& stop = run.Stopping();
    const std::string words = Words(setup.name);
    if (device.isNull()) {
        run.Fail(words + " cannot be opened");
        return;
    }
    const QAudioFormat format = CaptureFormat(device, setup.rate, setup.channels, stop);
    CaptureConverter converter(setup.sink, setup.context, setup.rate, setup.channels);
    DeliveryWatch watch;
    const FrameWriter::Hand hand = [&](const QAudioBuffer& buffer) {
        watch.Delivered();
        run.Deliver([&] { converter.Convert(buffer); });
    };
    // Each attempt with an input of its own: one that failed to open keeps its error.
    std::unique_ptr<QAudioInput> input;
    std::unique_ptr<FrameWriter> frames;
    const bool opened = Persist([&] {
        input = std::make_unique<QAudioInput>(device, format);
        frames = std::make_unique<FrameWriter>(hand, input->format());
        input->start(frames.get());
        return input->error() == QAudio::NoError && input->state() != QAudio::StoppedState;
    }, stop);
    if (!opened) {
        run.Fail(words + " cannot be opened");
        return;
    }
    QEventLoop loop;
    // A device that fails stops the input; one that goes away merely stops delivering.
    // Either ends the capture, which then says why.
    QObject::connect(input.get(), &QAudioInput::stateChanged, &loop, [&](QAudio::State state) {
        if (state == QAudio::StoppedState && input->error() != QAudio::NoError) {
            run.Fail(words + " stopped working");
            loop.quit();
        }
    });
    watch.Delivered();
    QTimer timer;
    timer.setInterval(static_cast<int>(kWatchPeriod.count()));
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (watch.Lost()) run.Fail(words + " stopped working");
        if (stop || watch.Lost()) loop.quit();
    });
    timer.start();
    loop.exec();
    input->stop();
    frames->close();
}

}  // namespace

AudioRecorder::AudioRecorder(const QString& deviceName, Sink sink, int targetRate,
                             int channels, void* context)
    : mDeviceName(deviceName), mSink(std::move(sink)), mTargetRate(targetRate),
      mChannels(channels), mContext(context), mProbe(mSink, context, targetRate, channels),
      mThread(Words(deviceName.toStdString())) {}

AudioRecorder::~AudioRecorder() { StopCapture(); }

void AudioRecorder::StartCapture() {
    if (mThread.Running()) return;
    const CaptureSetup setup{mDeviceName.toStdString(), mSink, mContext, mTargetRate, mChannels};
    const QString name = mDeviceName;
    mThread.Start([setup, name](DeviceRun& run) {
        if (setup.channels <= 0 || setup.rate <= 0) {
            run.Fail(Words(setup.name) + " cannot capture at " + std::to_string(setup.rate) +
                     " Hz with " + std::to_string(setup.channels) + " channels");
            return;
        }
        // Looked up on the device thread: ALSA's configuration is read from disk.
        const DeviceRoute route = RouteOf(name, DeviceDirection::Capture);
        if (route.server)
            CaptureFromServer(run, setup, route.serverDevice);
        else
            CaptureFromAlsa(run, setup, route.alsaDevice);
    });
}

void AudioRecorder::RequestStop() { mThread.RequestStop(); }

void AudioRecorder::StopCapture() { mThread.Stop(); }

void AudioRecorder::StopCapture(std::chrono::steady_clock::time_point deadline) {
    mThread.Stop(deadline);
}

std::string AudioRecorder::Failure() const { return mThread.Failure(); }

void AudioRecorder::OnBufferProbed(const QAudioBuffer& buffer) { mProbe.Convert(buffer); }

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

void MicrophoneSourceImpl::RequestStop() {
    if (mRecorder != nullptr) mRecorder->RequestStop();
}

void MicrophoneSourceImpl::Stop(std::chrono::steady_clock::time_point deadline) {
    if (mRecorder != nullptr) mRecorder->StopCapture(deadline);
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

void MicrophoneSource::Stop(void*) { mImpl->Stop(Clock::now() + DeviceThread::kStopLimit); }

void MicrophoneSource::RequestStop() { mImpl->RequestStop(); }

void MicrophoneSource::Stop(std::chrono::steady_clock::time_point deadline) {
    mImpl->Stop(deadline);
}

std::string MicrophoneSource::Failure() const { return mImpl->Failure(); }

}  // namespace tonvane
