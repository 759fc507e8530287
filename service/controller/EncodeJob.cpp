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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace tonvane {

namespace {

namespace fs = std::filesystem;

// Where a file item's output goes: the target, or the file a symbolic link there points
// to, so that the link stays a link.
std::string ResolvedTarget(const std::string& target) {
    std::error_code error;
    if (!fs::is_symlink(fs::path(target), error)) return target;
    const fs::path resolved = fs::canonical(fs::path(target), error);
    return error ? target : resolved.string();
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

// Creates the output of a file item beside its target, under "<target>.unfinished" or,
// when that name is taken, "<target>.unfinished-2" and so on; nothing that exists is
// opened. Null, with the reason in errno, when no such file can be created.
WavFile* CreateUnfinished(const std::string& target, std::string& path) {
    for (int n = 1; n <= 100; ++n) {
        path = WithSuffix(target, ".unfinished" + (n > 1 ? "-" + std::to_string(n) : std::string()));
        std::error_code error;
        if (fs::exists(fs::symlink_status(fs::path(path), error))) continue;
        errno = 0;
        if (WavFile* output = OpenWavFile(WidePath(path), "wbx")) return output;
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
    // A file it replaces leaves it its permissions.
    struct stat replaced;
    if (::stat(target.c_str(), &replaced) == 0) ::chmod(path.c_str(), replaced.st_mode & 07777);
    if (std::rename(path.c_str(), target.c_str()) != 0) return OutputWriteProblem(shown, errno);
    return {};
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

    // The unfinished output of the running file item, removed unless it was published.
    std::string unfinished;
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
        if (!problem.empty()) {
            report(problem);
            FinishJob(context);
            return;
        }

        if (request.realTime) {
            AcceptMicrophone(60u * 2u * request.sampleRate);
            mMicrophone.Start(context);
            if (toSpeakers) mSpeakers.Start(context);
            supervisor = std::thread(&ProcessingController::SuperviseLiveEncoding, this, toSpeakers);
        }

        for (std::size_t i = 0; i < request.inputs.size(); ++i) {
            // After a stop the remaining items are left alone.
            if (!mJobRunning) break;

            std::vector<const char*> codeStrings;
            for (const std::string& code : request.codeLists[i]) codeStrings.push_back(code.c_str());

            EncoderParameters parameters;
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
                if (problem.empty()) problem = OutputTargetProblem(outputPath);
                if (!problem.empty()) {
                    fail(problem);
                    break;
                }
                target = ResolvedTarget(outputPath);
                mOutput = CreateUnfinished(target, unfinished);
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
            callbacks.report = request.reportCallback;
            callbacks.progress = request.progressCallback;
            callbacks.processingReport = nullptr;
            callbacks.payloadBits = request.payload;
            callbacks.codeBase = request.codeBase;

            parameters.codeStrings = codeStrings.data();
            parameters.codeStringCount = static_cast<std::int32_t>(codeStrings.size());
            parameters.minimal = request.minimal ? 1 : 0;
            parameters.frameSize = static_cast<std::int32_t>(request.frameSize);
            parameters.sampleRate = static_cast<std::int32_t>(request.sampleRate);
            parameters.bandStartHz = static_cast<std::int32_t>(request.bandwidthStart);
            parameters.bandEndHz = static_cast<std::int32_t>(request.bandwidthEnd);
            parameters.crc = static_cast<std::int32_t>(request.crc);
            parameters.scheduleKind = request.scheduleKinds[i];
            parameters.key = request.key;
            parameters.antiReverberationFilter = request.antiReverberationFilter ? 1 : 0;
            parameters.transientFilter = request.transientFilter ? 1 : 0;
            parameters.transientFilterLimit = request.transientFilterLimit;
            parameters.watermarkAlpha = request.watermarkAlpha;
            parameters.encodingFrequency = static_cast<std::int32_t>(request.encodingFrequency);
            parameters.encodingDuration = static_cast<std::int32_t>(request.encodingDuration);
            parameters.encodingStart = static_cast<std::int32_t>(request.encodingStart);

            RunEncoder(request.scheme, callbacks, parameters);
            // The encoders never clear the running flag themselves: cleared, it means the
            // job was stopped (or a failure below stopped it) before the item's end.
            const bool stopped = !mJobRunning;

            // Live devices stop before the queues are emptied.
            if (request.realTime) endLiveDevices();
            StopPumps();
            problem = InputReadProblem(request.realTime, inputPath);
            if (problem.empty() && mSizeLimitReached)
                problem = "Error: " + outputPath + " reached the 4 GiB size limit of a WAV file";
            if (problem.empty() && mWriteError != 0)
                problem = OutputWriteProblem(outputPath, mWriteError);
            if (!problem.empty()) {
                fail(problem);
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
            report("End of encoding of " + inputPath);
        }
    } catch (const std::exception& e) {
        fail(std::string("Error: ") + e.what());
    }
    endLiveDevices();
    StopPumps();
    if (!unfinished.empty()) std::remove(unfinished.c_str());
    // An item that did not end leaves nothing on disk, and the progress bar says so.
    if (!request.realTime && !complete) request.progressCallback(context, 0.0);
    FinishJob(context);
}

}  // namespace tonvane
