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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>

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

// Where a file item's output goes: the target, or the file that the symbolic links there
// lead to, so that a link stays a link. Empty, with the error line (naming the output as
// the request does) in problem, for a link that is not to be followed.
std::string FollowedOutput(const std::string& output, std::string& problem) {
    fs::path path(output);
    std::error_code error;
    for (int hops = 0; fs::is_symlink(path, error); ++hops) {
        if (hops == kMaxOutputLinks) {
            problem = OutputCreateProblem(output, ELOOP);
            return {};
        }
        if (!LinkMayBeFollowed(path)) {
            problem = "Error: " + output +
                      " is a symbolic link of another user in a shared folder: it is not followed";
            return {};
        }
        const fs::path next = fs::read_symlink(path, error);
        if (error) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path.string();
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

// An exclusive lock on an unfinished output, held while the encode that writes it runs:
// the next encode to the same name can then tell the unfinished files of a killed program,
// which nothing holds, from those of an encode still running (in this program or another).
class UnfinishedLock {
public:
    UnfinishedLock() = default;
    UnfinishedLock(const UnfinishedLock&) = delete;
    UnfinishedLock& operator=(const UnfinishedLock&) = delete;
    ~UnfinishedLock() { Release(); }
    // Takes the lock on the file at path; false when another holds it.
    bool Take(const std::string& path) {
        Release();
        mFd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (mFd >= 0 && ::flock(mFd, LOCK_EX | LOCK_NB) == 0) return true;
        Release();
        return false;
    }
    void Release() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }
    // Whether the locked file is still the one at path.
    bool Holds(const std::string& path) const {
        struct stat held, named;
        return mFd >= 0 && ::fstat(mFd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
               S_ISREG(held.st_mode) && held.st_dev == named.st_dev &&
               held.st_ino == named.st_ino;
    }

private:
    int mFd = -1;
};

// Removes the unfinished file at path if no running encode holds it.
void RemoveAbandonedUnfinished(const std::string& path) {
    UnfinishedLock lock;
    if (lock.Take(path) && lock.Holds(path)) ::unlink(path.c_str());
}

// Creates the output of a file item beside its target, under "<target>.unfinished" or,
// when that name is taken, "<target>.unfinished-2" and so on, and locks it. The unfinished
// files of encodes that no longer run (a killed program's) are removed first. Nothing else
// that exists is opened. Null, with the reason in errno, when no such file can be created.
WavFile* CreateUnfinished(const std::string& target, std::string& path, UnfinishedLock& lock) {
    constexpr int kNames = 100;
    const auto name = [&](int n) {
        return WithSuffix(target, ".unfinished" + (n > 1 ? "-" + std::to_string(n) : std::string()));
    };
    std::error_code error;
    for (int n = 1; n <= kNames; ++n) {
        path = name(n);
        if (fs::exists(fs::symlink_status(fs::path(path), error))) RemoveAbandonedUnfinished(path);
    }
    for (int n = 1; n <= kNames; ++n) {
        path = name(n);
        if (fs::exists(fs::symlink_status(fs::path(path), error))) continue;
        errno = 0;
        if (WavFile* output = OpenWavFile(WidePath(path), "wbx")) {
            if (lock.Take(path)) return output;
            // Taken by an encode that has just created and locked a file of this name.
            CloseWavFile(output);
            continue;
        }
        if (errno != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

// Puts the complete output at path on the disk and gives it the target's name. Empty,
// or the error line (naming the output as the request does) when that fails.
std::string PublishOutput(const std::string& path, const std::string& target,
                          const std::string& shown) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OutputWriteProblem(shown, errno);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) return OutputWriteProblem(shown, error);
    // A file it replaces leaves it its permissions, but for set-user-ID and set-group-ID:
    // new contents under such a bit would run with the rights of whoever set it.
    struct stat replaced;
    if (::stat(target.c_str(), &replaced) == 0)
        ::chmod(path.c_str(), replaced.st_mode & 07777 & ~(S_ISUID | S_ISGID));
    if (std::rename(path.c_str(), target.c_str()) != 0) return OutputWriteProblem(shown, errno);
    return {};
}

// The error line for settings with which the request's encoder would not mark; empty
// when it would. Found before anything is opened, so that nothing is written for them.
std::string EncoderSettingsLine(const EncodingInfo& request) {
    const std::string problem = EncoderSettingsProblem(
        request.scheme, static_cast<std::int32_t>(request.payload), EncoderParametersOf(request));
    if (problem.empty()) return {};
    return "Error: " + problem + "; " + (IsScheme1(request.scheme) ? "TVT2" : "TVT1") +
           " cannot encode with these settings";
}

// The report lines of the running encoder pass through here, on the job thread. An
// "Error: " line is how an encoder refuses to mark: it then hands its input on unmarked,
// which must not become an output, so the item fails and the job stops at once rather
// than copy the rest of the input.
struct EncoderReports {
    ProcessingController* controller;
    EngineEventCallback forward;
    bool refused = false;
};
thread_local EncoderReports* tEncoderReports = nullptr;

void OnEncoderReport(void* context, EngineEventKind kind, const char* text, double timeMs,
                     double value, std::uint32_t code) {
    EncoderReports* reports = tEncoderReports;
    if (!reports) return;
    if (!reports->refused && std::strncmp(text, "Error: ", 7) == 0) {
        reports->refused = true;
        reports->controller->ClearRunning();
    }
    reports->forward(context, kind, text, timeMs, value, code);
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
            tEncoderReports = nullptr;
            tPlaybackStart = nullptr;
            Fail(std::string("Error: ") + e.what());
        }
        EndLiveDevices();
        mJob.StopPumps();
        if (!mUnfinished.empty()) std::remove(mUnfinished.c_str());
        mUnfinishedLock.Release();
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
        if (!mRequest.realTime) Report("Encoding of " + mInputPath);

        const bool refused = Encode(i, parameters);
        // The encoders never clear the running flag themselves: cleared, it means the
        // job was stopped (or a refusal or a failure below stopped it) before the
        // item's end.
        const bool stopped = !mJob.mJobRunning;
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
        problem = PublishOutput(mUnfinished, mTarget, mOutputPath);
        if (!problem.empty()) {
            Fail(problem);
            return false;
        }
        mUnfinished.clear();
        mUnfinishedLock.Release();
        Report("End of encoding of " + mInputPath);
        return true;
    }

    // Opens file item i's input and, once the input is known to be encodable, its
    // unfinished output beside the target with the input's header, starts both pumps and
    // sets the item's fields of parameters. Empty, or the error line.
    std::string OpenFileItem(std::size_t i, EncoderParameters& parameters) {
        mInputPath = NarrowPath(mRequest.inputs[i]);
        mOutputPath = NarrowPath(mRequest.outputs[i]);
        WavOpenError refused;
        mJob.mInput = OpenWavFile(mRequest.inputs[i], "rb", &refused);
        WavFile* input = mJob.mInput;
        if (!input) return InputOpenProblem(mInputPath, refused);
        std::string problem = InputFormatProblem(input, mInputPath, mRequest.sampleRate);
        if (problem.empty()) problem = EncoderInputProblem(input, mInputPath, mRequest.scheme);
        if (problem.empty())
            problem = InputLengthProblem(input, mInputPath, mRequest.scheme, mRequest.sampleRate);
        if (problem.empty()) problem = OutputTargetProblem(mOutputPath);
        if (!problem.empty()) return problem;
        mTarget = FollowedOutput(mOutputPath, problem);
        if (!problem.empty()) return problem;

        mJob.mOutput = CreateUnfinished(mTarget, mUnfinished, mUnfinishedLock);
        if (!mJob.mOutput) {
            const int error = errno;
            mUnfinished.clear();
            return OutputCreateProblem(mOutputPath, error);
        }
        const std::uint32_t outputRate =
            mRequest.saveOriginalSampleRate ? input->sampleRate : mRequest.sampleRate;
        if (CopyWavHeader(mJob.mOutput, input, outputRate) != 0)
            return OutputWriteProblem(mOutputPath, errno);
        SetWavOutputLength(mJob.mOutput,
                           FramesAtOutputRate(input->frameCount, input->sampleRate, outputRate));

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
        mInputPath = NarrowPath(mRequest.inputs[0]);
        mOutputPath = NarrowPath(mRequest.outputs[0]);
        if (mToSpeakers) {
            mPlaybackStart.speakers = &mJob.mSpeakers;
            mPlaybackStart.announce = [this] { ReportRealTimeStart(); };
            return {};
        }


        std::string problem = OutputTargetProblem(mOutputPath);
        if (problem.empty()) FollowedOutput(mOutputPath, problem);
        if (!problem.empty()) return problem;
        mJob.mOutput = OpenWavFile(mRequest.outputs[0], "wb");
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

    // Runs the request's encoder over item i with its codes and schedule kind; true when
    // the encoder refused to mark (an "Error: " line).
    bool Encode(std::size_t i, EncoderParameters& parameters) {
        std::vector<const char*> codeStrings;
        for (const std::string& code : mRequest.codeLists[i]) codeStrings.push_back(code.c_str());
        parameters.codeStrings = codeStrings.data();
        parameters.codeStringCount = static_cast<std::int32_t>(codeStrings.size());
        parameters.scheduleKind = mRequest.scheduleKinds[i];

        EngineCallbacks callbacks;
        callbacks.context = mContext;
        callbacks.stopQuery = IsStopRequested;
        callbacks.askUser = mRequest.askUserCallback;
        callbacks.report = OnEncoderReport;
        callbacks.progress = mRequest.progressCallback;
        callbacks.processingReport = nullptr;
        callbacks.payloadBits = mRequest.payload;
        callbacks.codeBase = mRequest.codeBase;

        EncoderReports reports{&mJob, mRequest.reportCallback};
        tEncoderReports = &reports;
        tPlaybackStart = &mPlaybackStart;
        RunEncoder(mRequest.scheme, callbacks, parameters);
        tPlaybackStart = nullptr;
        tEncoderReports = nullptr;
        return reports.refused;
    }

    // Once the pumps have stopped: why the item's samples did not all come in or go
    // out (the input, the speakers, the output's size limit or its file system); empty
    // when they did.
    std::string TransferProblem() const {
        std::string problem = mJob.InputReadProblem(mRequest.realTime, mInputPath);
        if (problem.empty() && mToSpeakers && !mJob.mSpeakers.Failure().empty())
            problem = "Error: " + mJob.mSpeakers.Failure();
        if (problem.empty() && mJob.mSizeLimitReached)
            problem = "Error: " + mOutputPath + " reached the 4 GiB size limit of a WAV file";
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
    // The unfinished output of the running file item, removed unless it was published,
    // and locked until then.
    std::string mUnfinished;
    UnfinishedLock mUnfinishedLock;
    // Every file item so far was encoded to its end and its output published.
    bool mComplete = true;
};

void ProcessingController::RunEncodeJob(EncodingInfo request) { EncodeRun(*this, request).Run(); }

}  // namespace tonvane
