// Writes a WAV file of music-like audio marked with one code, for the black-box test to
// decode through the application's own window. The request is the job tests' one (TVT1,
// payload 8, 48 kHz, frame size 2048, CRC 4, band 600-13000 Hz) with the key 12345 typed
// here to match the built-in settings document; that document's encoder frame size is
// 4096, so this is not exactly how the application itself would mark the file.
//
//   e2e_marked_wav OUTPUT CODE SECONDS

#include "tests/gui/EndToEndFixtures.h"
#include "tests/service/JobFixtures.h"
#include "tests/service/JobRecorder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tonvane;
using namespace tonvane::test;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT CODE SECONDS\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    const std::string plain = output + ".plain.wav";
    WriteMusicWav(plain, 48000, 2, std::atof(argv[3]), 5);

    EncodingInfo request = EncodingRequest(0, {plain}, {output}, 48000, {argv[2]}, 12345);
    JobRecorder recorder;
    request.context = recorder.Context();
    request.reportCallback = JobRecorder::OnReport;
    ProcessingController& controller = ProcessingController::Instance();
    controller.AddStateListener(JobRecorder::OnState);
    controller.StartEncoding(request);
    const bool finished = recorder.WaitFinished(1, std::chrono::seconds(60));
    controller.RemoveStateListener(JobRecorder::OnState);
    std::remove(plain.c_str());
    for (const std::string& text : recorder.Texts())
        if (StartsWith(text, "Error")) {
            std::fprintf(stderr, "%s\n", text.c_str());
            return 1;
        }
    if (!finished || !ReadWav(output).valid) {
        std::fprintf(stderr, "no marked file was written\n");
        return 1;
    }
    return 0;
}
