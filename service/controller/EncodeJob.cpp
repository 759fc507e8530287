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

// The encoder's records as the request's settings fill them; the fields of an item (its
// reader, writer, codes, channels and length) are the item's to set.
EncoderParameters SettingsParameters(const EncodingInfo& request) {
    EncoderParameters parameters;
    parameters.minimal = request.minimal ? 1 : 0;
    parameters.frameSize = static_cast<std::int32_t>(request.frameSize);
    parameters.sampleRate = static_cast<std::int32_t>(request.sampleRate);
    parameters.bandStartHz = static_cast<std::int32_t>(request.bandwidthStart);
    parameters.bandEndHz = static_cast<std::int32_t>(request.bandwidthEnd);
    parameters.crc = static_cast<std::int32_t>(request.crc);
    parameters.key = request.key;
    parameters.antiReverberationFilter = request.antiReverberationFilter ? 1 : 0;
    parameters.transientFilter = request.transientFilter ? 1 : 0;
    parameters.transientFilterLimit = request.transientFilterLimit;
    parameters.watermarkAlpha = request.watermarkAlpha;
    parameters.encodingFrequency = static_cast<std::int32_t>(request.encodingFrequency);
    parameters.encodingDuration = static_cast<std::int32_t>(request.encodingDuration);
    parameters.encodingStart = static_cast<std::int32_t>(request.encodingStart);
    return parameters;
}

// The error line for settings with which the request's encoder would not mark; empty
// when it would. Found before anything is opened, so that nothing is written for them.
std::string EncoderSettingsLine(const EncodingInfo& request) {
    const std::string problem = EncoderSettingsProblem(
        request.scheme, static_cast<std::int32_t>(request.payload), SettingsParameters(request));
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

}  // namespace

void ProcessingController::RunEncodeJob(EncodingInfo request) {
    void* context = request.context;
    auto report = [&](const std::string& text) {
        request.reportCallback(context, EngineEventKind::Detection, text.c_str(), 0.0, 0.0, 0);
    };
    const bool toSpeakers = request.realTime && request.outputIsDevice;
    std::thread supervisor;
    auto endLiveDevices = [&] {
        if (supervisor.joinable()) {
            ClearRunning();
            supervisor.join();
        } else if (request.realTime) {
            ClearRunning();
            RefuseMicrophone();
            mMicrophone.Stop(context);
            if (toSpeakers) mSpeakers.Stop(context);
        }
    };

    // The unfinished output of the running file item, removed unless it was published,
    // and locked until then.
    std::string unfinished;
    UnfinishedLock unfinishedLock;
    // Every file item so far was encoded to its end and its output published.
    bool complete = true;
    auto fail = [&](const std::string& line) {
        report(line);
        complete = false;
    };

    try {
        std::string problem = UsableWorkingRate(request.sampleRate)
                                  ? CheckEncodingItems(request)
                                  : WorkingRateProblem(request.sampleRate);
        if (problem.empty() && mCheckEncoderSettings) problem = EncoderSettingsLine(request);
        if (!problem.empty()) {
            report(problem);
            FinishJob(context);
            return;
        }

        if (request.realTime) {
            AcceptMicrophone(kLiveQueueSeconds * 2u * request.sampleRate);
            mMicrophone.Start(context);
            if (toSpeakers) mSpeakers.Start(context);
            supervisor = std::thread(&ProcessingController::SuperviseLiveEncoding, this, toSpeakers);
        }

        for (std::size_t i = 0; i < request.inputs.size(); ++i) {
            // After a stop the remaining items are left alone.
            if (!mJobRunning) break;

            std::vector<const char*> codeStrings;
            for (const std::string& code : request.codeLists[i]) codeStrings.push_back(code.c_str());

            EncoderParameters parameters = SettingsParameters(request);
            std::string inputPath, outputPath, target;
            if (!request.realTime) {
                inputPath = NarrowPath(request.inputs[i]);
                outputPath = NarrowPath(request.outputs[i]);
                WavOpenError refused;
                mInput = OpenWavFile(request.inputs[i], "rb", &refused);
                if (!mInput) {
                    fail(InputOpenProblem(inputPath, refused));
                    break;
                }
                // The output is created only once its input is known to be encodable.
                problem = InputFormatProblem(mInput, inputPath, request.sampleRate);
                if (problem.empty())
                    problem = EncoderInputProblem(mInput, inputPath, request.scheme);
                if (problem.empty())
                    problem = InputLengthProblem(mInput, inputPath, request.scheme,
                                                 request.sampleRate);
                if (problem.empty()) problem = OutputTargetProblem(outputPath);
                if (!problem.empty()) {
                    fail(problem);
                    break;
                }
                target = FollowedOutput(outputPath, problem);
                if (!problem.empty()) {
                    fail(problem);
                    break;
                }
                mOutput = CreateUnfinished(target, unfinished, unfinishedLock);
                if (!mOutput) {
                    const int error = errno;
                    unfinished.clear();
                    fail(OutputCreateProblem(outputPath, error));
                    break;
                }
                const std::uint32_t outputRate =
                    request.saveOriginalSampleRate ? mInput->sampleRate : request.sampleRate;
                if (CopyWavHeader(mOutput, mInput, outputRate) != 0) {
                    fail(OutputWriteProblem(outputPath, errno));
                    break;
                }
                SetWavOutputLength(mOutput, FramesAtOutputRate(mInput->frameCount,
                                                               mInput->sampleRate, outputRate));
                parameters.sampleReader = ReadFileSamples;
                parameters.sampleWriter = WriteFileSamples;
                parameters.channels = mInput->channels;
                parameters.totalFrames =
                    FramesAtRate(mInput->frameCount, mInput->sampleRate, request.sampleRate);
                StartReaderPump();
                StartWriterPump();
            } else {
                parameters.sampleReader = ReadLiveSamples;
                parameters.sampleWriter = toSpeakers ? WriteSpeakerSamples : WriteFileSamples;
                parameters.channels = 2;
                parameters.totalFrames = 0;
                if (!toSpeakers) {
                    outputPath = NarrowPath(request.outputs[0]);
                    problem = OutputTargetProblem(outputPath);
                    // Written in place, through the link: only whether it may be followed
                    // matters here.
                    if (problem.empty()) FollowedOutput(outputPath, problem);
                    if (!problem.empty()) {
                        report(problem);
                        break;
                    }
                    mOutput = OpenWavFile(request.outputs[0], "wb");
                    if (!mOutput) {
                        report(OutputCreateProblem(outputPath, errno));
                        break;
                    }
                    mOutput->formatTag = 1;
                    mOutput->bitsPerSample = 16;
                    mOutput->sampleRate = request.sampleRate;
                    mOutput->channels = 2;
                    mOutput->blockAlign = 4;
                    mOutput->byteRate = 4 * request.sampleRate;
                    mOutput->frameCount = 0;
                    mOutput->dataBytes = 0;
                    if (WriteWavHeader(mOutput) != 0) {
                        report(OutputWriteProblem(outputPath, errno));
                        break;
                    }
                    StartWriterPump();
                }
            }

            if (!request.realTime) report("Encoding of " + inputPath);

            EngineCallbacks callbacks;
            callbacks.context = context;
            callbacks.stopQuery = IsStopRequested;
            callbacks.askUser = request.askUserCallback;
            callbacks.report = OnEncoderReport;
            callbacks.progress = request.progressCallback;
            callbacks.processingReport = nullptr;
            callbacks.payloadBits = request.payload;
            callbacks.codeBase = request.codeBase;

            parameters.codeStrings = codeStrings.data();
            parameters.codeStringCount = static_cast<std::int32_t>(codeStrings.size());
            parameters.scheduleKind = request.scheduleKinds[i];

            EncoderReports reports{this, request.reportCallback};
            tEncoderReports = &reports;
            RunEncoder(request.scheme, callbacks, parameters);
            tEncoderReports = nullptr;
            // The encoders never clear the running flag themselves: cleared, it means the
            // job was stopped (or a refusal or a failure below stopped it) before the
            // item's end.
            const bool stopped = !mJobRunning;

            // Live devices stop before the queues are emptied.
            if (request.realTime) endLiveDevices();
            StopPumps();
            problem = InputReadProblem(request.realTime, inputPath);
            if (problem.empty() && toSpeakers && !mSpeakers.Failure().empty())
                problem = "Error: " + mSpeakers.Failure();
            if (problem.empty() && mSizeLimitReached)
                problem = "Error: " + outputPath + " reached the 4 GiB size limit of a WAV file";
            if (problem.empty() && mWriteError != 0)
                problem = OutputWriteProblem(outputPath, mWriteError);
            if (!problem.empty()) {
                fail(problem);
                break;
            }
            // The encoder's line said why; a real-time job just ends with it.
            if (reports.refused) {
                if (!request.realTime)
                    fail("Error: " + inputPath + " was not encoded: nothing was written to " +
                         outputPath);
                break;
            }
            if (request.realTime) continue;
            if (stopped) {
                fail("Stopped encoding of " + inputPath + ": nothing was written to " +
                     outputPath);
                break;
            }
            problem = PublishOutput(unfinished, target, outputPath);
            if (!problem.empty()) {
                fail(problem);
                break;
            }
            unfinished.clear();
            unfinishedLock.Release();
            report("End of encoding of " + inputPath);
        }
    } catch (const std::exception& e) {
        tEncoderReports = nullptr;
        fail(std::string("Error: ") + e.what());
    }
    endLiveDevices();
    StopPumps();
    if (!unfinished.empty()) std::remove(unfinished.c_str());
    unfinishedLock.Release();
    // An item that did not end leaves nothing on disk, and the progress bar says so.
    if (!request.realTime && !complete) request.progressCallback(context, 0.0);
    FinishJob(context);
}

}  // namespace tonvane
