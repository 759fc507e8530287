/*
 * Starts and stops the singleton's jobs, delivers job-state notifications to listeners in order,
 * and checks that an encode's file outputs name neither an input nor each other. Either start
 * stops the previous job through PrepareStart, fills empty callbacks with no-ops, opens the sound
 * devices for a live job, then LaunchJob sets the running flag, announces Started and runs the job
 * body on the job thread. Each notification takes a ticket under mListenerLock and calls every
 * listener on a detached thread of its own. A call waits until all earlier tickets are served, and
 * FinishTicketCall advances mServedTickets once a ticket's calls have all returned. FileIdentity
 * turns each path into a comparable key that FilePairProblem compares pair by pair.
 */
#include "service/controller/ProcessingController.h"

#include "service/wav/WavFile.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tonvane {

namespace {

// How long the process waits at exit for listener calls still running.
constexpr auto kExitListenerWait = std::chrono::seconds(2);

// The longest chain of symbolic links that path lookup follows (Linux's own limit).
constexpr int kMaxLinkHops = 40;

}  // namespace

std::string ShownPath(const std::wstring& path) {
    return QString::fromStdWString(path).toUtf8().toStdString();
}

// The "file", "path" and "text" prefixes keep keys of different kinds apart. With the working
// folder /tmp/x, "a.wav" and "./a.wav" for a file not yet written both become "path /tmp/x/a.wav".
std::string FileIdentity(const std::string& path) {
    namespace fs = std::filesystem;
    struct stat st;
    // stat follows links, so two links to one file, or two hard links, give the same device and
    // inode.
    if (::stat(path.c_str(), &st) == 0)
        return "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    // A file that does not exist yet can still be named twice by different spellings.
    // Made absolute first: a relative path with no existing folder part would otherwise
    // stay relative, so "a.wav" and "./a.wav" would differ.
    std::error_code ec;
    fs::path named = fs::absolute(fs::path(path), ec);
    // Without an absolute form, only identical spellings share a key.
    if (ec) return "text " + path;
    // A link whose target is still missing is where that target will be written: opening
    // it for writing creates the target. Followed as the system follows links, up to its
    // own limit on a chain.
    for (int hops = 0; hops < kMaxLinkHops && fs::is_symlink(named, ec); ++hops) {
        const fs::path target = fs::read_symlink(named, ec);
        if (ec) break;
        // A relative target is resolved against the link's own folder, not the working folder:
        // /d/out.wav pointing to ../x.wav gives /d/../x.wav, which normalises to /x.wav.
        named = target.is_absolute() ? target : named.parent_path() / target;
    }
    // weakly_canonical resolves the part that exists and normalises the rest as text.
    const fs::path normalised = fs::weakly_canonical(named, ec);
    if (!ec) return "path " + normalised.string();
    return "text " + path;
}

bool WriteProtected(const std::string& path) {
    // A file that cannot be reached is not protected but missing or hidden: creating the
    // output says so. The file-system ids decide, as they decide an open for writing.
    struct stat st;
    // The && chain reads errno only right after faccessat has failed. AT_EACCESS checks the
    // effective ids. A denial with any other errno, such as a read-only file system, does not
    // count as protected.
    return ::stat(path.c_str(), &st) == 0 &&
           ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EPERM);
}

ProcessingController& ProcessingController::Instance() {
    // A function-local static is built once on first use, with thread-safe initialisation. It is
    // destroyed at exit, and its destructor stops any running job.
    static ProcessingController instance;
    return instance;
}

// The microphone gets this object as its context, which is how the static OnMicrophoneSample
// reaches the instance.
ProcessingController::ProcessingController() : mMicrophone(this, &OnMicrophoneSample) {}

ProcessingController::~ProcessingController() {
    try {
        StopProcessing();
    } catch (const std::system_error&) {
        // Destroyed from the job thread itself: nothing more can be joined.
    }
    // Detached listener threads use this object, so exit waits until every ticket has been served.
    // The wait is bounded, so a listener that never returns cannot hold exit forever.
    std::unique_lock<std::mutex> lock(mListenerLock);
    mListenerChanged.wait_for(lock, kExitListenerWait,
                              [this] { return mServedTickets == mNextTicket; });
}

void ProcessingController::AddStateListener(StateListener listener) {
    std::lock_guard<std::mutex> lock(mListenerLock);
    // Duplicates are kept, and a listener added twice is called twice per notification.
    mListeners.push_back(listener);
}

void ProcessingController::RemoveStateListener(StateListener listener) {
    std::unique_lock<std::mutex> lock(mListenerLock);
    // std::remove erases every copy of the listener. Calls already queued for it find it
    // unregistered and skip it.
    mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), listener),
                     mListeners.end());
    const auto self = std::this_thread::get_id();
    // A call running on this very thread is left out of the wait, so a listener that removes
    // itself from inside its own call does not wait on itself.
    mListenerChanged.wait(lock, [&] {
        return std::none_of(mActiveCalls.begin(), mActiveCalls.end(), [&](const auto& call) {
            return call.first == listener && call.second != self;
        });
    });
}

void ProcessingController::NotifyState(void* context, ProcessingState state, bool force) {
    const ProcessingState old = mState.exchange(state);
    // PrepareStart has already stored Started, so LaunchJob's Started notification passes force;
    // without it, that notification would be dropped as unchanged.
    if (old == state && !force) return;

    std::unique_lock<std::mutex> lock(mListenerLock);
    const std::uint64_t ticket = mNextTicket++;
    const std::vector<StateListener> listeners = mListeners;
    // The pending count is the size of the snapshot. Listeners added after this point are not
    // called for this ticket.
    mPendingCalls[ticket] = static_cast<int>(listeners.size());
    if (listeners.empty()) {
        lock.unlock();
        // A ticket with no calls is served at once, so it cannot hold back later tickets.
        FinishTicketCall(ticket);
        return;
    }
    lock.unlock();
    for (StateListener listener : listeners) {
        try {
            std::thread(&ProcessingController::CallStateListener, this, ticket, listener,
                        context, state)
                .detach();
        } catch (const std::system_error&) {
            // No thread to spare: deliver on this thread rather than lose the state.
            listener(context, state);
            FinishTicketCall(ticket);
        }
    }
}

void ProcessingController::CallStateListener(std::uint64_t ticket, StateListener listener,
                                             void* context, ProcessingState state) {
    std::unique_lock<std::mutex> lock(mListenerLock);
    // Calls of one ticket may run at the same time, but only after every call of earlier tickets
    // has returned.
    mListenerChanged.wait(lock, [&] { return mServedTickets == ticket; });
    const bool registered =
        std::find(mListeners.begin(), mListeners.end(), listener) != mListeners.end();
    if (registered) {
        mActiveCalls.emplace_back(listener, std::this_thread::get_id());
        // The lock is released during the call, so a listener may add or remove listeners or
        // notify without deadlocking.
        lock.unlock();
        listener(context, state);
        lock.lock();
        const auto self = std::this_thread::get_id();
        // The entry removed is the one for this thread, since the same listener can be running on
        // several threads.
        mActiveCalls.erase(std::find_if(mActiveCalls.begin(), mActiveCalls.end(),
                                        [&](const auto& call) {
                                            return call.first == listener &&
                                                   call.second == self;
                                        }));
    }
    lock.unlock();
    // A skipped call is still finished, so the ticket's count reaches zero.
    FinishTicketCall(ticket);
}

void ProcessingController::FinishTicketCall(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mListenerLock);
    auto it = mPendingCalls.find(ticket);
    if (it != mPendingCalls.end() && it->second > 0) --it->second;
    // Tickets are served strictly in order. With tickets 3 and 4 pending, if 4 reaches zero first
    // nothing moves; when 3 reaches zero, both are erased and mServedTickets goes from 3 to 5.
    while (!mPendingCalls.empty() && mPendingCalls.begin()->first == mServedTickets &&
           mPendingCalls.begin()->second == 0) {
        mPendingCalls.erase(mPendingCalls.begin());
        ++mServedTickets;
    }
    // This wakes waiting calls, RemoveStateListener and the destructor.
    mListenerChanged.notify_all();
}

bool ProcessingController::ClearRunning() {
    const bool was = mJobRunning.exchange(false);
    // Waiters blocked on a queue wake and see the cleared flag.
    WakeWaiters();
    return was;
}

void ProcessingController::StopProcessing() {
    ClearRunning();
    // The job thread ends on its own once it sees the flag cleared. Joining from the job thread
    // itself throws std::system_error.
    if (mJobThread.joinable()) mJobThread.join();
}

void ProcessingController::FinishJob(void* context) {
    CloseWavFile(mInput);
    CloseWavFile(mOutput);
    mInput = nullptr;
    mOutput = nullptr;
    ClearRunning();
    // This is not forced: if the state is already Finished, nothing is sent.
    NotifyState(context, ProcessingState::Finished, false);
}

void ProcessingController::PrepareStart() {
    StopProcessing();
    mState.store(ProcessingState::Started);
    // Samples left from the previous job are dropped before the new one begins.
    ClearQueues();
    mReadFailed = false;
    mInputEndedEarly = false;
    mInputGrew = false;
}

void ProcessingController::LaunchJob(void* context, std::function<void()> body) {
    // The flag is set before the thread starts, so the body's first check sees it running. Started
    // is ticketed before the body can ticket its Finished, so listeners get the two in that order.
    mJobRunning = true;
    NotifyState(context, ProcessingState::Started, true);
    try {
        mJobThread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        // No job thread: the job is over before it began.
        mJobRunning = false;
        NotifyState(context, ProcessingState::Finished, false);
    }
}

void ProcessingController::StartProcessing(const DecodingInfo& request) {
    PrepareStart();

    DecodingInfo job = request;
    if (!job.detectedCallback) job.detectedCallback = NoOpCallback;
    if (!job.processingCallback) job.processingCallback = NoOpCallback;
    // A live decode never reports progress.
    if (!job.progressCallback || !job.isFile) job.progressCallback = NoOpCallback;

    mInputIsFile = job.isFile;
    mSampleRate = static_cast<int>(job.sampleRate);
    // A live decode captures one channel, and only when a positive rate was given.
    if (!job.isFile && job.sampleRate > 0) mMicrophone.Open(job.streamId, mSampleRate, 1);

    void* context = job.context;
    // The context is read before the job is moved into the thread's closure.
    LaunchJob(context, [this, job = std::move(job)]() mutable { RunDecodeJob(std::move(job)); });
}

void ProcessingController::StartEncoding(const EncodingInfo& request) {
    PrepareStart();

    EncodingInfo job = request;
    if (!job.reportCallback) job.reportCallback = NoOpCallback;
    if (!job.progressCallback) job.progressCallback = NoOpCallback;

    mInputIsFile = !job.realTime;
    mSampleRate = static_cast<int>(job.sampleRate);
    // The devices are opened only for a real-time job with a positive rate and both lists
    // non-empty. Capture and playback are stereo, and the speakers are opened only when the output
    // is a device.
    const bool devicesUsable = job.realTime && job.sampleRate > 0 && !job.inputs.empty() &&
                               !job.outputs.empty();
    if (devicesUsable) {
        mMicrophone.Open(job.inputs[0], mSampleRate, 2);
        if (job.outputIsDevice) mSpeakers.Open(job.outputs[0], mSampleRate, 2);
    }

    void* context = job.context;
    LaunchJob(context, [this, job = std::move(job)]() mutable { RunEncodeJob(std::move(job)); });
}

std::string ProcessingController::CheckEncodingItems(const EncodingInfo& request) const {
    const std::size_t n = request.inputs.size();
    // Example: two inputs, two outputs and one schedule kind fail here.
    if (n == 0 || request.outputs.size() != n || request.scheduleKinds.size() != n ||
        request.codeLists.size() != n)
        return "Error: the job lists inputs, outputs, schedule kinds and code lists of "
               "different lengths";
    if (request.realTime && n != 1)
        return "Error: a real-time job takes exactly one input and one output";
    // The entries of a real-time job are device names, since inputs[0] opens the microphone, so
    // the file checks do not apply.
    if (request.realTime) return {};

    std::vector<std::string> inputs, outputs;
    for (std::size_t i = 0; i < n; ++i) {
        // The paths are narrowed as NarrowPath narrows them for opening, so the identities match
        // the files that will actually be opened.
        inputs.push_back(NarrowPath(request.inputs[i]));
        outputs.push_back(NarrowPath(request.outputs[i]));
    }
    return FilePairProblem(inputs, outputs);
}

std::string FilePairProblem(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs) {
    // Each path's identity once: finding one asks the file system.
    const auto identities = [](const std::vector<std::string>& paths) {
        std::vector<std::string> keys;
        keys.reserve(paths.size());
        for (const std::string& path : paths) keys.push_back(FileIdentity(path));
        return keys;
    };
    // Each path is looked up once, giving 2n lookups rather than one per compared pair.
    const std::vector<std::string> in = identities(inputs);
    const std::vector<std::string> out = identities(outputs);
    const auto shown = [](const std::string& path) { return ShownPath(WidePath(path)); };
    // The first problem found, in output order, is returned. Inputs that repeat among themselves
    // are not checked. Outputs "a.wav" and "./a.wav" share a key, so the first is reported as
    // written twice.
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (std::size_t j = 0; j < in.size(); ++j) {
            if (out[i] == in[j])
                return "Error: the output " + shown(outputs[i]) + " is the input " +
                       shown(inputs[j]);
        }
        for (std::size_t j = 0; j < out.size(); ++j) {
            if (j != i && out[i] == out[j])
                return "Error: the output " + shown(outputs[i]) + " is written twice";
        }
    }
    return {};
}

}  // namespace tonvane
