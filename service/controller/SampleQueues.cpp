// The two sample queues, the WAV pumps that fill and drain them, the microphone sink
// and the engine callbacks that stand in front of them.

#include "service/controller/ProcessingController.h"

#include "service/controller/WavAccess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tonvane {

namespace {

// The reader pump stays this far ahead of the engine at most.
constexpr std::size_t kFileQueueSeconds = 10;
// A live queue keeps the newest minute; older samples are dropped.
constexpr std::size_t kLiveQueueSeconds = 60;
constexpr std::int32_t kReadBlock = 65536;
constexpr std::size_t kReadDestination = 524288;
constexpr auto kSupervisorPoll = std::chrono::milliseconds(25);
// Largest size of a WAV file: its RIFF size field counts the bytes after the first 8.
constexpr std::uint64_t kWavSizeLimit = std::numeric_limits<std::uint32_t>::max() + 8ull;

}  // namespace

// Engine callbacks.

std::int32_t ReadFileSamples(float* values, std::int32_t count) {
    ProcessingController& c = ProcessingController::Instance();
    if (!c.IsRunning() || !c.InputIsFile() || count <= 0) return 0;
    return c.PopInputSamples(values, count);
}

std::int32_t ReadLiveSamples(float* values, std::int32_t count) {
    ProcessingController& c = ProcessingController::Instance();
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
    if (request == 0) return c.IsRunning() ? 0 : 1;
    c.ClearRunning();
    return 1;
}

void NoOpCallback(void*, std::int32_t, const char*, double, double, std::uint32_t) {}
void NoOpCallback(void*, double) {}

// Queues.

void ProcessingController::WakeWaiters() {
    {
        std::lock_guard<std::mutex> lock(mInputLock);
    }
    mInputReady.notify_all();
    mInputSpace.notify_all();
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
    }
    mOutputReady.notify_all();
}

void ProcessingController::ClearQueues() {
    {
        std::lock_guard<std::mutex> lock(mInputLock);
        mInputSamples.clear();
        mInputSamples.shrink_to_fit();
    }
    mInputSpace.notify_all();
    std::lock_guard<std::mutex> lock(mOutputLock);
    mOutputSamples.clear();
    mOutputSamples.shrink_to_fit();
}

bool ProcessingController::PopInputSample(float& sample) {
    return PopInputSamples(&sample, 1) == 1;
}

std::int32_t ProcessingController::PopInputSamples(float* dest, std::int32_t count) {
    std::unique_lock<std::mutex> lock(mInputLock);
    std::int32_t got = 0;
    for (;;) {
        const std::size_t take =
            std::min<std::size_t>(static_cast<std::size_t>(count - got), mInputSamples.size());
        std::copy_n(mInputSamples.begin(), take, dest + got);
        mInputSamples.erase(mInputSamples.begin(),
                            mInputSamples.begin() + static_cast<std::ptrdiff_t>(take));
        got += static_cast<std::int32_t>(take);
        if (got == count || !mJobRunning) break;
        if (mInputIsFile && !mReaderActive) break;
        const std::size_t need = static_cast<std::size_t>(count - got);
        mInputReady.wait(lock, [&] {
            return mInputSamples.size() >= need || !mJobRunning ||
                   (mInputIsFile && !mReaderActive);
        });
    }
    const bool roomForReader = mInputIsFile && mInputSamples.size() <= mInputBound;
    lock.unlock();
    if (roomForReader) mInputSpace.notify_one();
    return got;
}

void ProcessingController::PushOutputSamples(const float* values, std::int32_t count) {
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
        mOutputSamples.insert(mOutputSamples.end(), values, values + count);
    }
    mOutputReady.notify_one();
}

void ProcessingController::PushSpeakerSamples(const float* values, std::int32_t count) {
    mSpeakers.Write(values, count);
}

void ProcessingController::OnMicrophoneSample(void* context, float sample) {
    auto* c = static_cast<ProcessingController*>(context);
    if (!c->mAcceptMicrophone) return;
    std::lock_guard<std::mutex> lock(c->mInputLock);
    c->mInputSamples.push_back(sample);
    if (c->mInputSamples.size() > c->mInputBound) c->mInputSamples.pop_front();
    c->mInputReady.notify_one();
}

// Pumps.

void ProcessingController::StartReaderPump() {
    if (mReaderThread.joinable()) mReaderThread.join();
    const std::size_t channels = std::max<std::size_t>(1, mInput->channels);
    {
        std::lock_guard<std::mutex> lock(mInputLock);
        mInputBound = std::max<std::size_t>(
            kFileQueueSeconds * static_cast<std::size_t>(mSampleRate) * channels,
            2 * kReadDestination);
    }
    mStopReader = false;
    mReaderActive = true;
    mReaderThread = std::thread(&ProcessingController::PumpWavInput, this);
}

void ProcessingController::StartWriterPump() {
    if (mWriterThread.joinable()) mWriterThread.join();
    mWriteFailed = false;
    mSizeLimitReached = false;
    mWriterActive = true;
    mWriterThread = std::thread(&ProcessingController::PumpWavOutput, this);
}

void ProcessingController::StopPumps() {
    mStopReader = true;
    WakeWaiters();
    if (mReaderThread.joinable()) mReaderThread.join();
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
        mWriterActive = false;
    }
    mOutputReady.notify_all();
    if (mWriterThread.joinable()) mWriterThread.join();
    ClearQueues();
    if (mOutput && mOutput->file &&
        (std::fflush(mOutput->file) != 0 || std::ferror(mOutput->file)))
        mWriteFailed = true;
    CloseWavFile(mInput);
    CloseWavFile(mOutput);
    mInput = nullptr;
    mOutput = nullptr;
}

void ProcessingController::PumpWavInput() {
    static std::vector<float> buffer(kReadDestination);
    const int channels = std::max<int>(1, mInput->channels);
    // Keep the converted block inside the buffer whatever the rate ratio.
    const double ratio = mInput->sampleRate > 0
                             ? static_cast<double>(mSampleRate) / mInput->sampleRate
                             : 1.0;
    std::int32_t block = kReadBlock;
    if (ratio > 1.0)
        block = std::min<std::int32_t>(
            block, static_cast<std::int32_t>((kReadDestination - kReadBlock) / ratio));
    block -= block % channels;
    block = std::max(block, channels);

    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mInputLock);
            mInputSpace.wait(lock, [&] {
                return !mJobRunning || mStopReader || mInputSamples.size() <= mInputBound;
            });
            if (!mJobRunning || mStopReader) break;
        }
        const int got = ReadWavSamples(buffer.data(), block, mInput, mSampleRate);
        if (got <= 0) break;
        {
            std::lock_guard<std::mutex> lock(mInputLock);
            mInputSamples.insert(mInputSamples.end(), buffer.begin(), buffer.begin() + got);
        }
        mInputReady.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mInputLock);
        mReaderActive = false;
    }
    mInputReady.notify_all();
}

void ProcessingController::PumpWavOutput() {
    static std::vector<float> batch;
    const double fileRatio = mSampleRate > 0 && mOutput->sampleRate > 0
                                 ? static_cast<double>(mOutput->sampleRate) / mSampleRate
                                 : 1.0;
    const std::uint64_t bytesPerSample = std::max<std::uint64_t>(1, mOutput->bitsPerSample / 8);
    const std::uint64_t channels = std::max<std::uint64_t>(1, mOutput->channels);

    auto write = [&](bool final) {
        if (mWriteFailed) return;
        if (mSizeLimitReached && !batch.empty()) return;
        if (!batch.empty()) {
            // Bytes this batch can add, with room for the converter's tail.
            const auto estimate = static_cast<std::uint64_t>(batch.size() * fileRatio + 1) *
                                      bytesPerSample +
                                  8192 * channels * bytesPerSample;
            const long position = std::ftell(mOutput->file);
            if (position < 0 || static_cast<std::uint64_t>(position) + estimate > kWavSizeLimit) {
                mSizeLimitReached = true;
                ClearRunning();
                batch.clear();
            }
        }
        WriteWavSamples(batch.data(), static_cast<std::int32_t>(batch.size()), mOutput,
                        mSampleRate, final);
        if (std::ferror(mOutput->file)) {
            mWriteFailed = true;
            ClearRunning();
        }
    };

    for (;;) {
        bool active = false;
        {
            std::unique_lock<std::mutex> lock(mOutputLock);
            mOutputReady.wait(lock, [&] { return !mOutputSamples.empty() || !mWriterActive; });
            // Read before draining: once it is clear, nothing more is pushed.
            active = mWriterActive;
            if (mOutputSamples.empty()) break;
            batch.assign(mOutputSamples.begin(), mOutputSamples.end());
            mOutputSamples.clear();
        }
        write(!active);
        if (!active) return;
    }
    batch.clear();
    write(true);
}

// Live supervisor.

void ProcessingController::SuperviseLiveJob(bool speakers) {
    while (!IsStopRequested(0)) std::this_thread::sleep_for(kSupervisorPoll);
    ClearRunning();
    mAcceptMicrophone = false;
    mMicrophone.Stop(this);
    if (speakers) mSpeakers.Stop(this);
}

}  // namespace tonvane
