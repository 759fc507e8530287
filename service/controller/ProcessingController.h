#pragma once
// The processing controller: a process-wide singleton that runs one decode or encode
// job at a time on a job thread, moves samples between WAV files or sound devices and
// the engines through two locked queues, and tells registered listeners when a job
// has started and when it has finished.
//
// Threads of one job: the job thread (the engine and every callback it calls), the
// WAV reader pump, the WAV writer pump, a live supervisor for device jobs, and the
// capture and playback threads of the sound devices. The atomic running flag is the
// one stop signal; every wait below also wakes when it is cleared.

#include "service/controller/JobRequests.h"
#include "service/controller/SampleRing.h"
#include "service/wav/WavFile.h"
#include "service/audio/MicrophoneSource.h"
#include "service/audio/SpeakersSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tonvane {

struct WavFile;
class EncodeRun;

enum class ProcessingState : int {
    Finished = 0,
    Started = 4,
};

// Called with the requester's context and the new state, on a thread of its own.
using StateListener = void (*)(void* context, ProcessingState state);

class ProcessingController {
public:
    static ProcessingController& Instance();

    ProcessingState GetState() const { return mState.load(); }

    void AddStateListener(StateListener listener);
    // Once this returns, no call of the listener is running or will start (a call in
    // progress on the calling thread itself is the exception).
    void RemoveStateListener(StateListener listener);
    void NotifyState(void* context, ProcessingState state, bool force);

    // Both stop a running job first, then start the new one and return at once.
    void StartProcessing(const DecodingInfo& request);
    void StartEncoding(const EncodingInfo& request);
    void StopProcessing();
    bool IsRunning() const { return mJobRunning.load(); }
    bool ClearRunning();
    void FinishJob(void* context);

    // Sample queues and pumps.
    // Moves up to count samples into dest, waiting until count are there, the input
    // has ended (files) or the job stops; returns how many were moved.
    std::int32_t PopInputSamples(float* dest, std::int32_t count);
    void PushOutputSamples(const float* values, std::int32_t count);
    void PushSpeakerSamples(const float* values, std::int32_t count);
    static void OnMicrophoneSample(void* context, float sample);
    void StartReaderPump();
    void StartWriterPump();
    void StopPumps();

    bool InputIsFile() const { return mInputIsFile.load(); }

    // Tests: called by the writer pump before each write with the samples it took from
    // the output queue and the queue's limit; it may sleep to play a slow disk. Set
    // while no job runs; null removes it.
    using WriterHook = void (*)(std::size_t taken, std::size_t limit);
    void SetWriterHookForTesting(WriterHook hook) { mWriterHook = hook; }
    // Off, a file job hands settings that its encoder refuses to the encoder, as if the
    // job's own check of them had missed one.
    void SetEncoderSettingsCheckForTesting(bool on) { mCheckEncoderSettings = on; }
    // Called in place of flock on the unfinished outputs of encodes, to play a file system
    // without locks or to widen the moment between the creation of such a file and its
    // lock. Set while no job runs; null restores flock.
    using LockCall = int (*)(int fd, int operation);
    void SetUnfinishedLockForTesting(LockCall call);
    std::size_t QueuedOutputSamples();

    ProcessingController(const ProcessingController&) = delete;
    ProcessingController& operator=(const ProcessingController&) = delete;

private:
    // The steps of an encode job, on its job thread.
    friend class EncodeRun;

    ProcessingController();
    ~ProcessingController();

    // The common steps of both start operations: before the request is read, and the
    // start of its job thread with the Started notification.
    void PrepareStart();
    void LaunchJob(void* context, std::function<void()> body);
    void RunDecodeJob(DecodingInfo request);
    void RunEncodeJob(EncodingInfo request);
    // Live jobs: once the job stops, stop the sound devices.
    void SuperviseLiveDecoding();
    void SuperviseLiveEncoding(bool toSpeakers);
    // Stops the microphone and, with toSpeakers, the speakers, within one time limit
    // whatever the devices do.
    void StopLiveDevices(bool toSpeakers);
    void PumpWavInput();
    void PumpWavOutput();
    void WakeWaiters();
    // Live jobs: captured samples enter the input queue (newest bound kept) or are dropped.
    // A live queue keeps the newest minute; older samples are dropped.
    static constexpr std::size_t kLiveQueueSeconds = 60;
    void AcceptMicrophone(std::size_t bound);
    void RefuseMicrophone();
    void ClearQueues();
    void CallStateListener(std::uint64_t ticket, StateListener listener, void* context,
                           ProcessingState state);
    void FinishTicketCall(std::uint64_t ticket);
    // Encoding: the first item that cannot run, as an error line; empty when all can.
    std::string CheckEncodingItems(const EncodingInfo& request) const;
    // Once the reader pump has stopped: the error line for an input that could not be
    // read to its end (the live device's failure, or the file at path), or empty.
    std::string InputReadProblem(bool live, const std::string& path) const;

    std::atomic<bool> mInputIsFile{false};
    std::atomic<bool> mJobRunning{false};
    std::atomic<bool> mReaderActive{false};
    std::atomic<bool> mWriterActive{false};
    std::atomic<bool> mStopReader{false};
    std::atomic<bool> mAcceptMicrophone{false};
    std::atomic<int> mWriteError{0};  // errno of the output's failure; 0 while it has none
    std::atomic<bool> mSizeLimitReached{false};
    std::atomic<bool> mReadFailed{false};
    std::atomic<bool> mInputEndedEarly{false};
    std::atomic<bool> mInputGrew{false};  // an input read to its end had grown past it
    std::atomic<ProcessingState> mState{ProcessingState::Finished};
    std::atomic<int> mSampleRate{48000};

    // Listeners and their notification threads. Notifications are delivered in the
    // order they were made: the calls of one notification start only after every call
    // of the previous one has returned.
    std::mutex mListenerLock;
    std::condition_variable mListenerChanged;
    std::vector<StateListener> mListeners;
    std::uint64_t mNextTicket = 0;
    std::uint64_t mServedTickets = 0;
    std::map<std::uint64_t, int> mPendingCalls;
    std::vector<std::pair<StateListener, std::thread::id>> mActiveCalls;

    std::mutex mInputLock;
    std::condition_variable mInputReady;   // samples arrived, the reader ended, or stop
    std::condition_variable mInputSpace;   // the file queue fell below its bound, or stop
    SampleRing mInputSamples;
    std::size_t mInputBound = 0;           // file: reader waits above; live: oldest dropped

    std::mutex mOutputLock;
    std::condition_variable mOutputReady;
    std::condition_variable mOutputSpace;  // the writer took the queue, or stop
    SampleRing mOutputSamples;
    std::size_t mOutputBound = 0;          // the engine waits above
    std::atomic<WriterHook> mWriterHook{nullptr};
    std::atomic<bool> mCheckEncoderSettings{true};

    // Pump buffers, kept from job to job.
    std::vector<float> mReadBuffer;
    std::vector<float> mWriteBatch;

    WavFile* mInput = nullptr;
    WavFile* mOutput = nullptr;

    std::thread mJobThread;
    std::thread mReaderThread;
    std::thread mWriterThread;

    MicrophoneSource mMicrophone;
    SpeakersSource mSpeakers;
};

// Engine callbacks; they reach the controller through Instance.
std::int32_t ReadFileSamples(float* values, std::int32_t count);
std::int32_t ReadLiveSamples(float* values, std::int32_t count);
void WriteFileSamples(const float* values, std::int32_t count);
void WriteSpeakerSamples(const float* values, std::int32_t count);
std::int32_t IsStopRequested(std::int32_t request);
void NoOpCallback(void* context, EngineEventKind kind, const char* text, double timeMs,
                  double value, std::uint32_t code);
void NoOpCallback(void* context, double fraction);

// A request's path as the job's lines show it (UTF-8); the file it names is opened by
// its NarrowPath (service/wav/WavFile.h).
std::string ShownPath(const std::wstring& path);

// A key that two narrow paths share exactly when they name the same file: for an
// existing file its device and inode (so links count), for a new one its normalised
// absolute path, reached through any link that already names it.
std::string FileIdentity(const std::string& path);

// Whether the file at path (followed through its links) exists and this user may not
// write it: its owner protected it, and an output must not replace it.
bool WriteProtected(const std::string& path);

// The error line for outputs that would overwrite an input or each other, whatever the
// spelling (relative, absolute, through links, hard links); empty when there are none.
std::string FilePairProblem(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs);

}  // namespace tonvane
