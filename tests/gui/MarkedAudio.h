#pragma once
// WAV files marked by our own encoder for the decoding tests of the main window: noise
// encoded through a file job of the controller with the settings the window's own decode
// request carries, so that a decode from the window finds the code.

#include "EndToEndFixtures.h"
#include "GuiTestSupport.h"

#include "engine/CodeSchedule.h"
#include "service/controller/ProcessingController.h"
#include "tests/service/JobFixtures.h"
#include "tests/service/WavFixtures.h"

#include <QListWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonvane::test {

// A file encode with the decoder values of decode (key, payload, CRC, rates, band,
// scheme) and one repeated code. No window is its context, so no window hears of it.
inline EncodingInfo EncodingLike(const DecodingInfo& decode, const std::string& input,
                                 const std::string& output, const std::string& code) {
    EncodingInfo request;
    request.inputs = {Wide(input)};
    request.outputs = {Wide(output)};
    request.scheduleKinds = {static_cast<int>(ScheduleKind::SingleCode)};
    request.codeLists = {{code}};
    request.key = decode.key;
    request.codeBase = 10;
    request.payload = static_cast<int>(decode.payload);
    request.frameSize = decode.frameSize;
    request.sampleRate = decode.sampleRate;
    request.bandwidthStart = decode.bandwidthStart;
    request.bandwidthEnd = decode.bandwidthEnd;
    request.crc = decode.crc;
    request.watermarkAlpha = 1.5;
    request.scheme = decode.scheme;
    return request;
}

// Runs a job of no window to its end while the event loop turns.
inline bool RunToEnd(const EncodingInfo& request) {
    ProcessingController::Instance().StartEncoding(request);
    return WaitUntil([] { return !ProcessingController::Instance().IsRunning(); },
                     std::chrono::seconds(60));
}

// Writes seconds of stereo noise at 48000 Hz into plain and marks it with code into
// marked, for the window's current decoder settings and the given scheme.
inline void MakeMarkedWav(MainWindow& window, int scheme, const std::string& plain,
                          const std::string& marked, const std::string& code, double seconds) {
    WriteWav16(plain, 48000, 2, Noise(static_cast<std::size_t>(48000 * seconds) * 2, 3));
    DecodingInfo decode = window.GetDecodingInfo(L"", false);
    decode.scheme = scheme;
    ASSERT_TRUE(RunToEnd(EncodingLike(decode, plain, marked, code)));
    ASSERT_TRUE(ReadWav(marked).valid) << marked;
}

// The codes of the Detected lines that are detections: the lines DetectionsIn takes,
// without the event engine's lines (marked "EE\t").
inline std::vector<std::string> DetectionCodes(const QListWidget* list) {
    std::vector<std::string> lines;
    for (const std::string& line : ListLines(list))
        if (line.find("EE\t") == std::string::npos) lines.push_back(line);
    std::vector<std::string> codes;
    for (const Detection& d : DetectionsIn(lines)) codes.push_back(d.code);
    return codes;
}

}  // namespace tonvane::test
