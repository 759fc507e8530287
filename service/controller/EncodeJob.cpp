// The body of an encode job: item after item, an input WAV file through the reader
// pump into the encoder and its output through the writer pump into a new WAV file;
// or, in real time, the microphone into the speakers or into one WAV file.
//
// A file item's output is written under a name of its own beside the target and takes
// the target's name only once it is complete. A stopped or failed item therefore
// leaves the target as it was (missing, or an earlier file of that name), and a killed
// program leaves a file whose name says that it is unfinished. A real-time job ends
// only by a stop, so its file is written in place and kept.

#include "service/controller/JobSupport.h"
#include "service/controller/ProcessingController.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tonvane {

namespace {

namespace fs = std::filesystem;

// The longest chain of symbolic links that path lookup follows (Linux's own limit).
constexpr int kMaxOutputLinks = 40;

// Whether the system's protected-symlink rule lets this program follow the link at path:
// in a folder that everyone may write to and that keeps its entries to their owners (as
// /tmp does), only a link of this user or of the folder's owner is followed, because any
// other user could have planted it there to have this program overwrite a file of its
// choice.
bool LinkMayBeFollowed(const fs::path& link) {
    struct stat linkStatus, folderStatus;
    const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
    if (::lstat(link.c_str(), &linkStatus) != 0 || ::stat(folder.c_str(), &folderStatus) != 0)
        return false;
    const bool shared = (folderStatus.st_mode & S_ISVTX) && (folderStatus.st_mode & S_IWOTH);
    return !shared || linkStatus.st_uid == ::geteuid() ||
           linkStatus.st_uid == folderStatus.st_uid;
}

// Where a file item's output goes: the file that output names once every symbolic link on
// the way to it (in its folders and at its name) is followed, so that a link stays a link.
// Each link is taken as path lookup takes it: a relative target from the link's own
// folder, and under the protected-symlink rule wherever it lies. Empty, with the error
// line (naming the output as shown) in problem, for a link that is not to be followed.
std::string FollowedOutput(const std::string& output, const std::string& shown,
                           std::string& problem) {
    std::vector<fs::path> ahead;  // the components still to walk, the next one last
    const auto push = [&ahead](const fs::path& path) {
        std::vector<fs::path> parts(path.begin(), path.end());
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
            if (!part->empty() && *part != "/" && *part != ".") ahead.push_back(*part);
    };
    fs::path walked = fs::path(output).is_absolute() ? fs::path("/") : fs::path();
    push(output);
    for (int links = 0; !ahead.empty();) {
        const fs::path part = ahead.back();
        ahead.pop_back();
        if (part == ".." && !walked.empty() && walked.filename() != "..") {
            walked = walked == "/" ? walked : walked.parent_path();
            continue;
        }
        const fs::path next = walked / part;
        struct stat status;
        if (::lstat(next.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            // Not a link, or nothing yet: creating the output says what is missing.
            walked = next;
            continue;
        }
        if (++links > kMaxOutputLinks) {
            problem = OutputCreateProblem(shown, ELOOP);
            return {};
        }
        if (!LinkMayBeFollowed(next)) {
            problem = "Error: " + shown +
                      " is a symbolic link of another user in a shared folder: it is not followed";
            return {};
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(next, error);
        if (error) {
            problem = OutputCreateProblem(shown, error.value());
            return {};
        }
        if (target.is_absolute()) walked = "/";
        push(target);
    }
    return walked.empty() ? std::string(".") : walked.string();
}

// target with suffix appended to its name. A target whose name leaves no room for the
// suffix in its folder gives up the end of its name, so that every name the folder takes
// can be written through an unfinished file.
std::string WithSuffix(const std::string& target, const std::string& suffix) {
    const fs::path path(target);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    std::string name = path.filename().string();
    if (nameMax <= 0 || name.size() + suffix.size() <= static_cast<std::size_t>(nameMax) ||
        suffix.size() >= static_cast<std::size_t>(nameMax))
        return target + suffix;
    name.resize(static_cast<std::size_t>(nameMax) - suffix.size());
    return (path.parent_path() / (name + suffix)).string();
}

// The lock an encode holds on its unfinished output while it runs: exclusive, so that the
// next encode to the same name can tell the unfinished files of a killed program, which
// nothing holds, from those of an encode still running (in this program or another).
constexpr int kUnfinishedLockOperation = LOCK_EX | LOCK_NB;

std::atomic<ProcessingController::LockCall> gLockCall{nullptr};

int LockUnfinished(int fd) {
    const ProcessingController::LockCall call = gLockCall;
    return call ? call(fd, kUnfinishedLockOperation) : ::flock(fd, kUnfinishedLockOperation);
}

// Whether a failed lock says that the file system keeps no locks (NFS without its lock
// service, some FUSE file systems), not that another encode holds the file.
bool LocksUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// Whether the file open at fd is the one at path.
bool SameFile(int fd, const std::string& path) {
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           S_ISREG(held.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Removes the unfinished file at path if no running encode holds it. Such a file may be
// one its owner cannot read (made under a umask that takes that away), so an open for
// writing, which never changes it, is tried too.
void RemoveAbandonedUnfinished(const std::string& path) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);
    if (fd < 0) return;
    if (LockUnfinished(fd) == 0 && SameFile(fd, path)) ::unlink(path.c_str());
    ::close(fd);
}

// The unfinished output of a file item: created and locked as one step beside its target
// under "<target>.unfinished" or, when that name is taken, "<target>.unfinished-2" and so
// on. The unfinished files of encodes that no longer run (a killed program's) are removed
// first; on a file system without locks none can be told from those of a running encode,
// so none is removed there, and the output goes on without a lock. Nothing else that
// exists is opened.
class UnfinishedOutput {
public:
    UnfinishedOutput() = default;
    UnfinishedOutput(const UnfinishedOutput&) = delete;
    UnfinishedOutput& operator=(const UnfinishedOutput&) = delete;
    ~UnfinishedOutput() { Discard(); }

    // The output's handle for the writer, which owns it; null, with the reason in errno,
    // when no such file can be created.
    WavFile* Create(const std::string& target) {
        Discard();
        constexpr int kNames = 100;
        const auto name = [&](int n) {
            return WithSuffix(target,
                              ".unfinished" + (n > 1 ? "-" + std::to_string(n) : std::string()));
        };
        for (int n = 1; n <= kNames; ++n) {
            struct stat st;
            if (::lstat(name(n).c_str(), &st) == 0) RemoveAbandonedUnfinished(name(n));
        }
        // A name comes free again when its file could not be held; a rival that locks
        // every new file at once cannot keep this loop going.
        for (int n = 1, tries = 0; n <= kNames && tries < 4 * kNames; ++tries) {
            const std::string path = name(n);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
                                                    O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0) {
                if (errno != EEXIST) return nullptr;
                ++n;
                continue;
            }
            const int locked = LockUnfinished(fd) == 0 ? 0 : errno;
            // Another encode's clean-up may have taken this file for a killed one's in
            // the moment before it was locked, and removed it.
            const bool held = (locked == 0 || LocksUnsupported(locked)) && SameFile(fd, path);
            if (held) mFd = ::dup(fd);
            if (held && mFd >= 0) {
                mPath = path;
                errno = 0;
                WavFile* output = OpenWavOutput(fd);
                if (!output) {
                    const int reason = errno != 0 ? errno : ENOMEM;
                    Discard();
                    errno = reason;
                }
                return output;
            }
            // A file this encode cannot hold is removed at once, unless it is already
            // gone or another's.
            const int reason = held ? errno : locked;
            if (SameFile(fd, path)) ::unlink(path.c_str());
            ::close(fd);
            if (held || (locked != 0 && locked != EWOULDBLOCK && !LocksUnsupported(locked))) {
                errno = reason;
                return nullptr;
            }
        }
        errno = EEXIST;
        return nullptr;
    }

    // Gives the complete output the target's name, once it is on the disk. Empty, or the
    // error line (naming the output as shown) when that fails.
    std::string Publish(const std::string& target, const std::string& shown) {
        if (::fsync(mFd) != 0) return OutputWriteProblem(shown, errno);
        // Only the file this encode wrote takes the target's name.
        if (!SameFile(mFd, mPath)) return OutputWriteProblem(shown, ENOENT);
        // A file it replaces leaves it its owner where this user may give it, and its
        // permissions, but for set-user-ID and set-group-ID: new contents under such a
        // bit would run with the rights of whoever set it. The owner first, as a change
        // of owner clears those bits.
        struct stat replaced;
        if (::stat(target.c_str(), &replaced) == 0) {
            // Else its group alone, else it stays this user's.
            const bool given = ::fchown(mFd, replaced.st_uid, replaced.st_gid) == 0 ||
                               ::fchown(mFd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
            static_cast<void>(given);
            ::fchmod(mFd, replaced.st_mode & 07777 & ~(S_ISUID | S_ISGID));
        }
        if (std::rename(mPath.c_str(), target.c_str()) != 0) return OutputWriteProblem(shown, errno);
        mPath.clear();
        Release();
        return {};
    }

    // Removes the unfinished file, unless it was published, and lets it go.
    void Discard() {
        if (!mPath.empty() && SameFile(mFd, mPath)) ::unlink(mPath.c_str());
        mPath.clear();
        Release();
    }

private:
    void Release() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }

    std::string mPath;
    // The written file, locked where the file system keeps locks, on a descriptor of its
    // own: it outlives the writer's, which the pumps close when they stop.
    int mFd = -1;
};

// The error line for settings with which the request's encoder would not mark; empty
// when it would. Found before anything is opened, so that nothing is written for them.
std::string EncoderSettingsLine(const EncodingInfo& request) {
    const std::string problem = EncoderSettingsProblem(
        request.scheme, static_cast<std::int32_t>(request.payload), EncoderParametersOf(request));
    if (problem.empty()) return {};
    return "Error: " + problem + "; " + (IsScheme1(request.scheme) ? "TVT2" : "TVT1") +
           " cannot encode with these settings";
}

// A real-time job into the speakers says once, on the job thread, when the device has
// begun to play: until then a job whose device plays nothing would look the same as one
// that runs.
struct PlaybackStart {
    const SpeakersSource* speakers = nullptr;
    std::function<void()> announce;
    bool announced = false;
};
thread_local PlaybackStart* tPlaybackStart = nullptr;

void WriteAnnouncedSpeakerSamples(const float* values, std::int32_t count) {
    WriteSpeakerSamples(values, count);
    PlaybackStart* start = tPlaybackStart;
    if (start && !start->announced && start->speakers->Playing()) {
        start->announced = true;
        start->announce();
    }
}

}  // namespace

// One encode job on the job thread, step by step: the checks of the whole request, the
// live devices of a real-time job, then item after item its input and output, the
// encoder, how the item's samples came through and the publication of its output.
class EncodeRun {
public:
    EncodeRun(ProcessingController& controller, const EncodingInfo& request)
        : mJob(controller),
          mRequest(request),
          mContext(request.context),
          mToSpeakers(request.realTime && request.outputIsDevice) {}

    void Run() {
        try {
            const std::string problem = RequestProblem();
            if (!problem.empty()) {
                Report(problem);
                mJob.FinishJob(mContext);
                return;
            }
            if (mRequest.realTime) StartLiveDevices();
            // After a stop the remaining items are left alone.
            for (std::size_t i = 0; i < mRequest.inputs.size() && mJob.mJobRunning; ++i)
                if (!RunItem(i)) break;
        } catch (const std::exception& e) {
            tPlaybackStart = nullptr;
            Fail(std::string("Error: ") + e.what());
        }
        EndLiveDevices();
        mJob.StopPumps();
        mUnfinished.Discard();
        // An item that did not end leaves nothing on disk, and the progress bar says so.
        if (!mRequest.realTime && !mComplete) mRequest.progressCallback(mContext, 0.0);
        mJob.FinishJob(mContext);
    }

private:
    void Report(const std::string& line) {
        mRequest.reportCallback(mContext, EngineEventKind::Detection, line.c_str(), 0.0, 0.0, 0);
    }
    // An item's error line: the job then has an item that did not end with its output
    // published.
    void Fail(const std::string& line) {
        Report(line);
        mComplete = false;
    }

    // The first reason why the job cannot start at all, found before anything is opened;
    // empty when it can.
    std::string RequestProblem() const {
        std::string problem = UsableWorkingRate(mRequest.sampleRate)
                                  ? mJob.CheckEncodingItems(mRequest)
                                  : WorkingRateProblem(mRequest.sampleRate);
        if (problem.empty() && mJob.mCheckEncoderSettings) problem = EncoderSettingsLine(mRequest);
        return problem;
    }

    void StartLiveDevices() {
        mJob.AcceptMicrophone(ProcessingController::kLiveQueueSeconds * 2u * mRequest.sampleRate);
        mJob.mMicrophone.Start(mContext);
        if (mToSpeakers) mJob.mSpeakers.Start(mContext);
        mSupervisor =
            std::thread(&ProcessingController::SuperviseLiveEncoding, &mJob, mToSpeakers);
    }

    // Live devices stop before the queues are emptied; called again, it does nothing more.
    void EndLiveDevices() {
        if (mSupervisor.joinable()) {
            mJob.ClearRunning();
            mSupervisor.join();
        } else if (mRequest.realTime) {
            mJob.ClearRunning();
            mJob.RefuseMicrophone();
            mJob.StopLiveDevices(mToSpeakers);
        }
    }

    // Item i from its opening to its end; false when the job goes no further.
    bool RunItem(std::size_t i) {
        EncoderParameters parameters = EncoderParametersOf(mRequest);
        std::string problem =
            mRequest.realTime ? OpenRealTimeItem(parameters) : OpenFileItem(i, parameters);
        if (!problem.empty()) {
            Fail(problem);
            return false;
        }
        if (!mRequest.realTime) {
            Report("Encoding of " + mInputPath);
            // A file cut short before it was opened is marked as far as it goes.
            if (!mShortLine.empty()) Report(mShortLine);
        }

        // A refusing encoder hands its input on unmarked, which must never become an
        // output: the item fails.
        const EncodeStatus status = Encode(i, parameters);
        const bool refused = status == EncodeStatus::Refused;
        // The encoders never clear the running flag themselves: cleared, it means the
        // job was stopped (or a failure below stopped it) before the item's end.
        const bool stopped = status == EncodeStatus::Stopped || !mJob.mJobRunning;
        if (mRequest.realTime) EndLiveDevices();
        mJob.StopPumps();

        problem = TransferProblem();
        if (!problem.empty()) {
            Fail(problem);
            return false;
        }
        // The encoder's line said why; a real-time job just ends with it.
        if (refused) {
            if (!mRequest.realTime)
                Fail("Error: " + mInputPath + " was not encoded: nothing was written to " +
                     mOutputPath);
            return false;
        }
        if (mRequest.realTime) return true;
        if (stopped) {
            Fail("Stopped encoding of " + mInputPath + ": nothing was written to " + mOutputPath);
            return false;
        }
        if (mJob.mInputGrew) Report(mGrewLine);
        problem = mUnfinished.Publish(mTarget, mOutputPath);
        if (!problem.empty()) {
            Fail(problem);
            return false;
        }
        Report("End of encoding of " + mInputPath);
        return true;
    }

    // Why the output, shown as mOutputPath, cannot be written: a name the file system
    // cannot hold, not a regular file, a link not to be followed on the way to it, a
    // target this user may not write. Empty when it can, with target set to the file it
    // leads to.
    std::string OutputProblem(const std::wstring& output, std::string& target) const {
        std::string file;
        if (!FileSystemName(output, file)) return OutputCreateProblem(mOutputPath, EILSEQ);
        std::string problem = OutputTargetProblem(file, mOutputPath);
        if (problem.empty()) target = FollowedOutput(file, mOutputPath, problem);
        if (problem.empty() && WriteProtected(target))
            problem = "Error: " + mOutputPath + " is write-protected";
        return problem;
    }

    // Opens file item i's input and, once the input is known to be encodable, its
    // unfinished output beside the target with the input's header, starts both pumps and
    // sets the item's fields of parameters. Empty, or the error line.
    std::string OpenFileItem(std::size_t i, EncoderParameters& parameters) {
        mInputPath = ShownPath(mRequest.inputs[i]);
        mOutputPath = ShownPath(mRequest.outputs[i]);
        WavOpenError refused;
        mJob.mInput = OpenWavFile(mRequest.inputs[i], "rb", &refused);
        WavFile* input = mJob.mInput;
        if (!input) return InputOpenProblem(mInputPath, refused);
        std::string problem = InputFormatProblem(input, mInputPath, mRequest.sampleRate);
        if (problem.empty()) problem = EncoderInputProblem(input, mInputPath, mRequest.scheme);
        if (problem.empty())
            problem = InputLengthProblem(input, mInputPath, mRequest.scheme, mRequest.sampleRate);
        if (problem.empty()) problem = OutputProblem(mRequest.outputs[i], mTarget);
        if (!problem.empty()) return problem;
        mShortLine = InputShortProblem(input, mInputPath);
        mGrewLine = InputGrewProblem(input, mInputPath);
        if (!problem.empty()) return problem;

        mJob.mOutput = mUnfinished.Create(mTarget);
        if (!mJob.mOutput) return OutputCreateProblem(mOutputPath, errno);
        const std::uint32_t outputRate =
            mRequest.saveOriginalSampleRate ? input->sampleRate : mRequest.sampleRate;
        if (CopyWavHeader(mJob.mOutput, input, outputRate) != 0)
            return OutputWriteProblem(mOutputPath, errno);
        // Known from the start, an output too long for a WAV file is refused then, not
        // after the hours of its encoding.
        const std::uint64_t outputFrames =
            FramesAtOutputRate(input->frameCount, input->sampleRate, outputRate);
        if (outputFrames > WavOutputFrameLimit(mJob.mOutput)) return OutputSizeProblem(mOutputPath);
        SetWavOutputLength(mJob.mOutput, outputFrames);

        parameters.sampleReader = ReadFileSamples;
        parameters.sampleWriter = WriteFileSamples;
        parameters.channels = input->channels;
        parameters.totalFrames =
            FramesAtRate(input->frameCount, input->sampleRate, mRequest.sampleRate);
        mJob.StartReaderPump();
        mJob.StartWriterPump();
        return {};
    }

    // The real-time item: the live input into the speakers, or into a WAV file of
    // 16-bit stereo at the working rate, written in place (through a link, if it may be
    // followed) and started with its header. Empty, or the error line.
    std::string OpenRealTimeItem(EncoderParameters& parameters) {
        parameters.sampleReader = ReadLiveSamples;
        parameters.sampleWriter = mToSpeakers ? WriteAnnouncedSpeakerSamples : WriteFileSamples;
        parameters.channels = 2;
        parameters.totalFrames = 0;
        mInputPath = ShownPath(mRequest.inputs[0]);
        mOutputPath = ShownPath(mRequest.outputs[0]);
        if (mToSpeakers) {
            mPlaybackStart.speakers = &mJob.mSpeakers;
            mPlaybackStart.announce = [this] { ReportRealTimeStart(); };
            return {};
        }

        const std::string problem = OutputProblem(mRequest.outputs[0], mTarget);
        if (!problem.empty()) return problem;
        mJob.mOutput = OpenWavFile(mTarget, "wb");
        if (!mJob.mOutput) return OutputCreateProblem(mOutputPath, errno);
        if (WritePcm16WavHeader(mJob.mOutput, mRequest.sampleRate, 2) != 0)
            return OutputWriteProblem(mOutputPath, errno);
        mJob.StartWriterPump();
        ReportRealTimeStart();
        return {};
    }

    void ReportRealTimeStart() {
        Report("Real-time encoding from " + mInputPath + " to " + mOutputPath);
    }

    // Runs the request's encoder over item i with its codes and schedule kind.
    EncodeStatus Encode(std::size_t i, EncoderParameters& parameters) {
        std::vector<const char*> codeStrings;
        for (const std::string& code : mRequest.codeLists[i]) codeStrings.push_back(code.c_str());
        parameters.codeStrings = codeStrings.data();
        parameters.codeStringCount = static_cast<std::int32_t>(codeStrings.size());
        parameters.scheduleKind = mRequest.scheduleKinds[i];

        EngineCallbacks callbacks;
        callbacks.context = mContext;
        callbacks.stopQuery = IsStopRequested;
        callbacks.askUser = mRequest.askUserCallback;
        callbacks.report = mRequest.reportCallback;
        callbacks.progress = mRequest.progressCallback;
        callbacks.processingReport = nullptr;
        callbacks.payloadBits = mRequest.payload;
        callbacks.codeBase = mRequest.codeBase;

        // Settings the encoder refuses (only past the request's check, which the tests
        // can turn off) have it say why and hand its input on unmarked: stopped first, it
        // copies nothing.
        if (!EncoderSettingsProblem(mRequest.scheme, mRequest.payload, parameters).empty())
            mJob.ClearRunning();
        tPlaybackStart = &mPlaybackStart;
        const EncodeStatus status = RunEncoder(mRequest.scheme, callbacks, parameters);
        tPlaybackStart = nullptr;
        return status;
    }

    // Once the pumps have stopped: why the item's samples did not all come in or go
    // out (the input, the speakers, the output's size limit or its file system); empty
    // when they did.
    std::string TransferProblem() const {
        std::string problem = mJob.InputReadProblem(mRequest.realTime, mInputPath);
        if (problem.empty() && mToSpeakers && !mJob.mSpeakers.Failure().empty())
            problem = "Error: " + mJob.mSpeakers.Failure();
        if (problem.empty() && mJob.mSizeLimitReached)
            problem = OutputSizeProblem(mOutputPath);
        if (problem.empty() && mJob.mWriteError != 0)
            problem = OutputWriteProblem(mOutputPath, mJob.mWriteError);
        return problem;
    }

    ProcessingController& mJob;
    const EncodingInfo& mRequest;
    void* const mContext;
    const bool mToSpeakers;
    std::thread mSupervisor;
    PlaybackStart mPlaybackStart;
    // The running file item's paths: its input, its output as the request names it, and
    // the file that output leads to.
    std::string mInputPath, mOutputPath, mTarget;
    // The lines for the running file item's input if it was cut short before it was
    // opened (said at once), or if it grows while it is read (said at its end).
    std::string mShortLine, mGrewLine;
    // The unfinished output of the running file item, removed unless it was published.
    UnfinishedOutput mUnfinished;
    // Every file item so far was encoded to its end and its output published.
    bool mComplete = true;
};

void ProcessingController::RunEncodeJob(EncodingInfo request) { EncodeRun(*this, request).Run(); }

void ProcessingController::SetUnfinishedLockForTesting(LockCall call) { gLockCall = call; }

}  // namespace tonvane
