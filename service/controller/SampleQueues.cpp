// The two sample queues, the WAV pumps that fill and drain them, the microphone sink
// and the engine callbacks that stand in front of them.

#include "service/controller/JobSupport.h"
#include "service/controller/ProcessingController.h"

#include "service/audio/DeviceThread.h"

#include "service/wav/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace tonvane {

namespace {

// The reader pump stays this far ahead of the engine at most, and the engine this far
// ahead of the writer pump.
constexpr std::size_t kFileQueueSeconds = 10;
// Samples per read, trimmed to whole frames by the reader.
constexpr std::int32_t kReadBlock = 65536;
// Size of the read buffer in samples. Both file queues hold at least twice this.
constexpr std::size_t kReadDestination = 524288;
// A stop or a device failure is noticed within about one poll.
constexpr auto kSupervisorPoll = std::chrono::milliseconds(25);

}  // namespace

// Engine callbacks.

std::int32_t ReadFileSamples(float* values, std::int32_t count) {
    ProcessingController& c = ProcessingController::Instance();
    // This returns 0 when the job has stopped, when its input is live, or when count is not
    // positive.
    if (!c.IsRunning() || !c.InputIsFile() || count <= 0) return 0;
    return c.PopInputSamples(values, count);
}

std::int32_t ReadLiveSamples(float* values, std::int32_t count) {
    ProcessingController& c = ProcessingController::Instance();
    // Unlike ReadFileSamples, this does not check the input's kind.
    if (!c.IsRunning() || count <= 0) return 0;
    return c.PopInputSamples(values, count);
}

void WriteFileSamples(const float* values, std::int32_t count) {
    ProcessingController& c = ProcessingController::Instance();
    if (c.IsRunning() && count > 0) c.PushOutputSamples(values, count);
}

void WriteSpeakerSamples(const float* values, std::int32_t count) {
    ProcessingController& c = ProcessingController::Instance();
    if (c.IsRunning() && count > 0) c.PushSpeakerSamples(values, count);
}

std::int32_t IsStopRequested(std::int32_t request) {
    ProcessingController& c = ProcessingController::Instance();
    // A zero request only asks, giving 1 once the job has stopped. Any other value stops the job.
    if (request == 0) return c.IsRunning() ? 0 : 1;
    c.ClearRunning();
    return 1;
}

void NoOpCallback(void*, EngineEventKind, const char*, double, double, std::uint32_t) {}
void NoOpCallback(void*, double) {}

// Queues.

void ProcessingController::WakeWaiters() {
    {
        // The empty critical section orders the flag change before any waiter's predicate check. A
        // waiter between its check and its wait cannot miss the notification that follows.
        std::lock_guard<std::mutex> lock(mInputLock);
    }
    mInputReady.notify_all();
    mInputSpace.notify_all();
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
    }
    mOutputReady.notify_all();
    mOutputSpace.notify_all();
}

void ProcessingController::ClearQueues() {
    {
        std::lock_guard<std::mutex> lock(mInputLock);
        // The space waiters are woken so that a blocked reader or pusher checks again.
        mInputSamples.Release();
    }
    mInputSpace.notify_all();
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
        mOutputSamples.Release();
    }
    mOutputSpace.notify_all();
}

void ProcessingController::AcceptMicrophone(std::size_t bound) {
    std::lock_guard<std::mutex> lock(mInputLock);
    // Samples left from before are dropped before capture is accepted under the new bound.
    mInputSamples.DropFront(mInputSamples.Size());
    mInputBound = bound;
    mAcceptMicrophone = true;
}

void ProcessingController::RefuseMicrophone() {
    // Under the lock: once this returns, no captured sample enters the queue.
    std::lock_guard<std::mutex> lock(mInputLock);
    mAcceptMicrophone = false;
}

std::int32_t ProcessingController::PopInputSamples(float* dest, std::int32_t count) {
    std::unique_lock<std::mutex> lock(mInputLock);
    std::int32_t got = 0;
    for (;;) {
        // Whatever is queued is taken first. The loop ends at count, on stop, or for a file once
        // its reader has ended, by which point leftovers have been taken.
        got += static_cast<std::int32_t>(
            mInputSamples.Pop(dest + got, static_cast<std::size_t>(count - got)));
        if (got == count || !mJobRunning) break;
        if (mInputIsFile && !mReaderActive) break;
        const std::size_t need = static_cast<std::size_t>(count - got);
        // The wait is for the whole remainder: with count 1024 and 300 queued, 300 are popped,
        // then the wait lasts until 724 more are queued.
        mInputReady.wait(lock, [&] {
            return mInputSamples.Size() >= need || !mJobRunning ||
                   (mInputIsFile && !mReaderActive);
        });
    }
    // The reader is woken only when the queue is at or under the bound, the same test its own wait
    // uses.
    const bool roomForReader = mInputIsFile && mInputSamples.Size() <= mInputBound;
    lock.unlock();
    if (roomForReader) mInputSpace.notify_one();
    return got;
}

void ProcessingController::PushOutputSamples(const float* values, std::int32_t count) {
    {
        std::unique_lock<std::mutex> lock(mOutputLock);
        // A slow output holds the encoder back instead of filling memory. A block larger
        // than the whole limit goes into an empty queue.
        const std::size_t n = static_cast<std::size_t>(count);
        // Example: with a bound of 1048576 and 1000000 queued, a block of 100000 waits, while a
        // block of 2000000 goes into an empty queue.
        mOutputSpace.wait(lock, [&] {
            return mOutputSamples.Size() + n <= mOutputBound || mOutputSamples.Empty() ||
                   !mJobRunning || !mWriterActive;
        });
        // After a stop, or once the writer has gone, the samples are dropped.
        if (!mJobRunning || !mWriterActive) return;
        mOutputSamples.Push(values, n);
    }
    mOutputReady.notify_one();
}

std::size_t ProcessingController::QueuedOutputSamples() {
    std::lock_guard<std::mutex> lock(mOutputLock);
    // The count can change as soon as the lock is released.
    return mOutputSamples.Size();
}

void ProcessingController::PushSpeakerSamples(const float* values, std::int32_t count) {
    // Speaker samples bypass the queues and go straight to the device.
    mSpeakers.Write(values, count);
}

void ProcessingController::OnMicrophoneSample(void* context, float sample) {
    auto* c = static_cast<ProcessingController*>(context);
    std::lock_guard<std::mutex> lock(c->mInputLock);
    // Refused samples are dropped.
    if (!c->mAcceptMicrophone) return;
    c->mInputSamples.Push(&sample, 1);
    // Pushing one sample and dropping one from the front keeps the newest bound samples.
    if (c->mInputSamples.Size() > c->mInputBound) c->mInputSamples.DropFront(1);
    c->mInputReady.notify_one();
}

// Pumps.

void ProcessingController::StartReaderPump() {
    // An earlier reader is joined first, since assigning to a joinable std::thread terminates the
    // program.
    if (mReaderThread.joinable()) mReaderThread.join();
    const std::size_t channels = std::max<std::size_t>(1, mInput->channels);
    {
        std::lock_guard<std::mutex> lock(mInputLock);
        // At 48000 Hz stereo this gives max(960000, 1048576) = 1048576; at 96000 Hz stereo it
        // gives 1920000.
        mInputBound = std::max<std::size_t>(
            kFileQueueSeconds * static_cast<std::size_t>(mSampleRate) * channels,
            2 * kReadDestination);
    }
    mStopReader = false;
    mReadFailed = false;
    mInputEndedEarly = false;
    mInputGrew = false;
    // The reader is marked active before it starts, so a pop right away does not take it for
    // ended.
    mReaderActive = true;
    mReaderThread = std::thread(&ProcessingController::PumpWavInput, this);
}

void ProcessingController::StartWriterPump() {
    if (mWriterThread.joinable()) mWriterThread.join();
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
        mOutputBound = std::max<std::size_t>(
            kFileQueueSeconds * static_cast<std::size_t>(mSampleRate) * mOutput->channels,
            2 * kReadDestination);
    }
    mWriteError = 0;
    mSizeLimitReached = false;
    mWriterActive = true;
    mWriterThread = std::thread(&ProcessingController::PumpWavOutput, this);
}

void ProcessingController::StopPumps() {
    // The reader is stopped and joined before the writer, so nothing more enters the input.
    mStopReader = true;
    WakeWaiters();
    if (mReaderThread.joinable()) mReaderThread.join();
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
        // The writer flag is cleared under the lock the writer waits with. The writer then writes
        // what remains as its final batch.
        mWriterActive = false;
    }
    mOutputReady.notify_all();
    mOutputSpace.notify_all();
    if (mWriterThread.joinable()) mWriterThread.join();
    ClearQueues();
    CloseWavFile(mInput);
    // Closing can fail while flushing. Such a failure is recorded only if no error or size limit
    // came first, and EIO keeps the error nonzero when errno is not set.
    if (CloseWavFile(mOutput) != 0 && !mSizeLimitReached && mWriteError == 0)
        mWriteError = errno != 0 ? errno : EIO;
    mInput = nullptr;
    mOutput = nullptr;
}

void ProcessingController::PumpWavInput() {
    mReadBuffer.resize(kReadDestination);
    const std::size_t channels = std::max<std::size_t>(1, mInput->channels);
    // With three channels this is 65536 - 1 = 65535, a whole number of frames.
    const std::size_t block = kReadBlock - kReadBlock % channels;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mInputLock);
            // The queue can pass its bound by up to one read's worth, because the check comes
            // before the read.
            mInputSpace.wait(lock, [&] {
                return !mJobRunning || mStopReader || mInputSamples.Size() <= mInputBound;
            });
            if (!mJobRunning || mStopReader) break;
        }
        const std::size_t got = ReadWavSamples(mReadBuffer.data(), block, mInput,
                                               static_cast<std::uint32_t>(mSampleRate),
                                               mReadBuffer.size());
        if (got == 0) {
            // A read error takes precedence over an early end, and an early end over growth. A
            // plain end of input sets none of the three.
            if (std::ferror(mInput->file))
                mReadFailed = true;
            else if (WavInputEndedEarly(mInput))
                mInputEndedEarly = true;
            else if (WavInputGrew(mInput))
                mInputGrew = true;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mInputLock);
            mInputSamples.Push(mReadBuffer.data(), got);
        }
        mInputReady.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mInputLock);
        // Set under the lock, so a popper between its check and its wait does not miss the end.
        mReaderActive = false;
    }
    mInputReady.notify_all();
}

void ProcessingController::PumpWavOutput() {
    std::vector<float>& batch = mWriteBatch;
    auto write = [&](bool final) {
        // Once an error or the size limit is hit, later batches are dropped.
        if (mWriteError != 0 || mSizeLimitReached) return;
        if (const WriterHook hook = mWriterHook) hook(batch.size(), mOutputBound);
        int status = WriteWavSamples(batch.data(), batch.size(), mOutput,
                                     static_cast<std::uint32_t>(mSampleRate), final);
        // An input read to its end gives an output of its exact length, whatever the
        // converter's flush left short; a stopped or failed one ends where it stopped.
        if (status == 0 && final && mJobRunning && !mReadFailed && !mInputEndedEarly)
            status = PadWavOutput(mOutput);
        if (status == 0) return;
        // What fitted is kept; the job stops and says why.
        if (std::ferror(mOutput->file))
            mWriteError = errno != 0 ? errno : EIO;
        else
            mSizeLimitReached = true;
        // The failure stops the job.
        ClearRunning();
    };

    for (;;) {
        bool active = false;
        {
            std::unique_lock<std::mutex> lock(mOutputLock);
            // Each pass takes the whole queue as one batch.
            mOutputReady.wait(lock, [&] { return !mOutputSamples.Empty() || !mWriterActive; });
            // Read before draining: once it is clear, nothing more is pushed.
            active = mWriterActive;
            if (mOutputSamples.Empty()) break;
            batch.resize(mOutputSamples.Size());
            mOutputSamples.Pop(batch.data(), batch.size());
        }
        mOutputSpace.notify_all();
        write(!active);
        // A batch taken after the flag was cleared was written as final, so the pump ends there.
        if (!active) return;
    }
    batch.clear();
    // When the flag clears with the queue empty, an empty final write still finishes the file.
    write(true);
}

std::string ProcessingController::InputReadProblem(bool live, const std::string& path) const {
    if (live) {
        // A live input is reported only by the microphone's failure.
        const std::string failure = mMicrophone.Failure();
        return failure.empty() ? std::string() : "Error: " + failure;
    }
    // A read error is reported before an early end. Input that grew reports no error.
    if (mReadFailed) return "Error: cannot read " + path;
    if (mInputEndedEarly) return InputEndedEarlyProblem(path);
    return {};
}

// Live supervisor.

void ProcessingController::SuperviseLiveDecoding() { SuperviseLiveEncoding(false); }

void ProcessingController::SuperviseLiveEncoding(bool toSpeakers) {
    // A device that cannot capture or play ends the job as a stop would; the job reports
    // why.
    while (!IsStopRequested(0) && mMicrophone.Failure().empty() &&
           (!toSpeakers || mSpeakers.Failure().empty()))
        std::this_thread::sleep_for(kSupervisorPoll);
    // The running flag is cleared first so the engine stops, then capture is refused so no sample
    // enters after it, and only then are the devices stopped.
    ClearRunning();
    RefuseMicrophone();
    StopLiveDevices(toSpeakers);
}

void ProcessingController::StopLiveDevices(bool toSpeakers) {
    // Both are asked first, so that the two stops share one time limit.
    mMicrophone.RequestStop();
    if (toSpeakers) mSpeakers.RequestStop();
    // One deadline covers both stops: kStopLimit from the moment both were asked.
    const auto deadline = std::chrono::steady_clock::now() + DeviceThread::kStopLimit;
    mMicrophone.Stop(deadline);
    if (toSpeakers) mSpeakers.Stop(deadline);
}

}  // namespace tonvane
