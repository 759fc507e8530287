// The body of an encode job: item after item, an input WAV file through the reader
// pump into the encoder and its output through the writer pump into a new WAV file;
// or, in real time, the microphone into the speakers or into one WAV file.

#include "service/controller/JobSupport.h"
#include "service/controller/ProcessingController.h"

#include <exception>

namespace tonvane {

void ProcessingController::RunEncodeJob(EncodingInfo request) {
    void* context = request.context;
    auto report = [&](const std::string& text) {
        request.reportCallback(context, 0, text.c_str(), 0.0, 0.0, 0);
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
            std::string inputPath, outputPath;
            if (!request.realTime) {
                inputPath = NarrowPath(request.inputs[i]);
                outputPath = NarrowPath(request.outputs[i]);
                mInput = OpenWavFile(request.inputs[i], "rb");
                if (!mInput) {
                    report(InputOpenProblem(inputPath));
                    break;
                }
                problem = InputFormatProblem(mInput, inputPath, request.sampleRate);
                if (!problem.empty()) {
                    report(problem);
                    break;
                }
                // The output is created only once its input has opened.
                mOutput = OpenWavFile(request.outputs[i], "wb");
                if (!mOutput) {
                    report(OutputCreateProblem(outputPath));
                    break;
                }
                const std::uint32_t outputRate =
                    request.saveOriginalSampleRate ? mInput->sampleRate : request.sampleRate;
                if (CopyWavHeader(mOutput, mInput, outputRate) != 0) {
                    report("Error: cannot write " + outputPath);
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
                    mOutput = OpenWavFile(request.outputs[0], "wb");
                    if (!mOutput) {
                        report(OutputCreateProblem(outputPath));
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
                        report("Error: cannot write " + outputPath);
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

            // Live devices stop before the queues are emptied.
            if (request.realTime) endLiveDevices();
            StopPumps();
            problem = InputReadProblem(request.realTime, inputPath);
            if (!problem.empty()) {
                report(problem);
                break;
            }
            if (mSizeLimitReached) {
                report("Error: " + outputPath + " reached the 4 GiB size limit of a WAV file");
                break;
            }
            if (mWriteFailed) {
                report("Error: cannot write " + outputPath);
                break;
            }
            if (!request.realTime) report("End of encoding of " + inputPath);
        }
    } catch (const std::exception& e) {
        report(std::string("Error: ") + e.what());
    }
    endLiveDevices();
    StopPumps();
    FinishJob(context);
}

}  // namespace tonvane
