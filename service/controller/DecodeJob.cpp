// The body of a decode job: a WAV file through the reader pump, or the microphone
// with a live supervisor, into the detector of the requested scheme.

#include "service/controller/JobSupport.h"
#include "service/controller/ProcessingController.h"

#include <exception>

namespace tonvane {

void ProcessingController::RunDecodeJob(DecodingInfo request) {
    void* context = request.context;
    auto reportError = [&](const std::string& text) {
        request.detectedCallback(context, EngineEventKind::Detection, text.c_str(), 0.0, 0.0, 0);
    };
    std::thread supervisor;
    // Said once the detector is done, if the input grows while it is read.
    std::string grewLine;
    try {
        if (!UsableWorkingRate(request.sampleRate)) {
            reportError(WorkingRateProblem(request.sampleRate));
            FinishJob(context);
            return;
        }

        DecoderParameters parameters = DecoderParametersOf(request);
        if (request.isFile) {
            const std::string path = ShownPath(request.streamId);
            WavOpenError refused;
            mInput = OpenWavFile(request.streamId, "rb", &refused);
            if (!mInput) {
                reportError(InputOpenProblem(path, refused));
                FinishJob(context);
                return;
            }
            std::string problem = InputFormatProblem(mInput, path, request.sampleRate);
            if (problem.empty())
                problem = InputLengthProblem(mInput, path, request.scheme, request.sampleRate);
            if (!problem.empty()) {
                reportError(problem);
                FinishJob(context);
                return;
            }
            // A file cut short before it was opened is decoded as far as it goes.
            problem = InputShortProblem(mInput, path);
            if (!problem.empty()) reportError(problem);
            grewLine = InputGrewProblem(mInput, path);
            parameters.sampleReader = ReadFileSamples;
            parameters.totalFrames =
                FramesAtRate(mInput->frameCount, mInput->sampleRate, request.sampleRate);
            parameters.channels = mInput->channels;
            parameters.isFile = 1;
            // The scheme 1 detector reads the first channel alone: the others are not
            // converted.
            if (request.scheme == 1) ConvertWavInputChannels(mInput, 1);
            StartReaderPump();
        } else {
            AcceptMicrophone(kLiveQueueSeconds * request.sampleRate);
            mMicrophone.Start(context);
            supervisor = std::thread(&ProcessingController::SuperviseLiveDecoding, this);
            parameters.sampleReader = ReadLiveSamples;
            parameters.totalFrames = 0;
            parameters.channels = 1;
            parameters.isFile = 0;
        }

        EngineCallbacks callbacks;
        callbacks.context = context;
        callbacks.stopQuery = IsStopRequested;
        callbacks.askUser = nullptr;
        callbacks.report = request.detectedCallback;
        callbacks.progress = request.progressCallback;
        callbacks.processingReport = request.processingCallback;
        callbacks.payloadBits = static_cast<std::int32_t>(request.payload);
        callbacks.codeBase = request.codeBase;

        RunDetector(request.scheme, callbacks, parameters);
    } catch (const std::exception& e) {
        reportError(std::string("Error: ") + e.what());
    }
    // A live job is over once its detector returns; the supervisor stops the
    // microphone before the queues are emptied, so no capture outlives the job.
    if (supervisor.joinable()) {
        ClearRunning();
        supervisor.join();
    } else if (!request.isFile) {
        ClearRunning();
        RefuseMicrophone();
        mMicrophone.Stop(context);
    }
    StopPumps();
    std::string problem = InputReadProblem(
        !request.isFile, request.isFile ? ShownPath(request.streamId) : std::string());
    if (problem.empty() && mInputGrew) problem = grewLine;
    if (!problem.empty()) reportError(problem);
    FinishJob(context);
}

}  // namespace tonvane
