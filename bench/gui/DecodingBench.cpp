// Figures of decoding in the main window (offscreen), one per command:
//   gui_decoding_bench lines          20,000 Detected and 20,000 Processing lines from a job
//                                     thread: the GUI thread's longest stall (the worst
//                                     lateness of a 5 ms timer) and the job thread's waits
//   gui_decoding_bench memory MINUTES a marked WAV of that length decoded from the window:
//                                     peak resident size before and after
//   gui_decoding_bench save           a 100,000-line log written as Save Logs writes it

#include "gui/main/InputDevices.h"
#include "gui/main/MainWindow.h"
#include "gui/main/ReportLines.h"
#include "resources/Resources.h"
#include "service/controller/ProcessingController.h"
#include "service/settings/FetchCloudSettings.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/MarkedAudio.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>


using namespace tonvane;
using Clock = std::chrono::steady_clock;

namespace {

// The peak resident size since the last ResetPeak (Linux), in KiB.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The process's main window, configured with the built-in settings and shown.
MainWindow& MakeWindow() {
    MainWindow& window = test::MakeMainWindow(BuiltInCloudSettings(), BuiltInUserInterface());
    test::ProcessEventsFor(std::chrono::milliseconds(100));
    return window;
}

int Lines() {
    SetInputDeviceLister([] { return QStringList{"tonvane_in"}; });
    MainWindow& window = MakeWindow();
    // A live run keeps the controller busy, so Processing lines are handed over one at a
    // time as in a real run.
    window.mPlay->click();
    window.mLastDecodingInfo.scheme = 1;

    MainWindow* w = &window;

    constexpr int kLines = 20000;
    std::atomic<bool> done{false};
    double longestWaitMs = 0, totalWaitMs = 0;
    Clock::duration jobTime{};
    std::thread job([&] {
        const auto start = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            MainWindow::OnDecodingReport(w, EngineEventKind::Detection, "", i * 10.0, 20, 7);
            const auto before = Clock::now();
            MainWindow::OnProcessingReport(w, EngineEventKind::Detection, "raw", i * 10.0, 20, 7);
            const double waited = Ms(Clock::now() - before);
            longestWaitMs = std::max(longestWaitMs, waited);
            totalWaitMs += waited;
        }
        jobTime = Clock::now() - start;
        done = true;
    });

    double worstLatenessMs = 0;
    auto last = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worstLatenessMs = std::max(worstLatenessMs, Ms(now - last) - 5.0);
        last = now;
    });
    tick.start();
    const bool shown = test::WaitUntil(
        [&] {
            return done.load() && window.mListWidgetLeft->count() >= 500 &&
                   window.mCountLabel->text().toInt() >= kLines;
        },
        std::chrono::minutes(10));
    tick.stop();
    job.join();
    if (!shown) {
        std::fprintf(stderr, "lines: the window did not show every line within 10 minutes\n");
        return 1;
    }
    std::printf("lines: %d Detected + %d Processing lines in %.0f ms on the job thread\n"
                "  GUI thread: worst lateness of a 5 ms timer %.1f ms\n"
                "  job thread: Processing hand-over %.3f ms on average, %.1f ms at most\n",
                kLines, kLines, Ms(jobTime), worstLatenessMs, totalWaitMs / kLines,
                longestWaitMs);
    window.mPlay->click();
    return 0;
}

int Memory(int minutes) {
    QTemporaryDir dir;
    const std::string plain = dir.filePath("plain.wav").toStdString();
    const std::string marked = dir.filePath("marked.wav").toStdString();
    MainWindow& window = MakeWindow();
    test::WriteNoiseWav(plain, 48000, 2, minutes * 60);
    const DecodingInfo decode = window.GetDecodingInfo(L"", false);
    if (!test::RunToEnd(test::EncodingLike(decode, plain, marked, "7"))) return 1;
    std::remove(plain.c_str());
    // The encode that made the file is not part of the figure.
    ResetPeak();
    const long before = PeakKiB();

    const auto start = Clock::now();
    window.BeginProcessingUi();
    window.mDecodingProgressLayout->show();
    window.StartDecodingJob(window.GetDecodingInfo(test::Wide(marked), false), false);
    // About 1.6 s per minute of audio on a busy machine; the bound only stops a stuck run.
    const bool finished = test::WaitUntil(
        [&] {
            return window.mClearLeftCacheButton->isEnabled() &&
                   !ProcessingController::Instance().IsRunning();
        },
        std::chrono::minutes(10 + minutes));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!finished) {
        std::fprintf(stderr, "memory: the decode did not end within %d minutes\n", 10 + minutes);
        return 1;
    }
    std::printf("memory: %d min marked WAV decoded from the window in %.1f s; %zu Detected lines "
                "cached, %d shown; peak RSS %ld KiB before the decode, %ld KiB after\n",
                minutes, seconds, window.mDetectedCache.size(), window.mListWidgetLeft->count(),
                before, PeakKiB());
    return 0;
}

int Save() {
    QTemporaryDir dir;
    std::vector<std::string> lines;
    for (int i = 0; i < 100000; ++i)
        lines.push_back("[12:00:00.000]\tA = 20.5\tT = " + std::to_string(i) + ".25s\tWM = 7\t");
    QString reason;
    const auto start = Clock::now();
    const bool ok = WriteLogFile(dir.filePath("log.txt"), lines, reason);
    std::printf("save: 100,000 lines (%s) in %.1f ms\n", ok ? "written" : "failed",
                Ms(Clock::now() - start));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    RegisterResources();
    const char* what = argc > 1 ? argv[1] : "";
    int result = 2;
    if (std::strcmp(what, "lines") == 0) result = Lines();
    else if (std::strcmp(what, "memory") == 0) result = Memory(argc > 2 ? std::atoi(argv[2]) : 1);
    else if (std::strcmp(what, "save") == 0) result = Save();
    else std::fprintf(stderr, "usage: %s lines | memory MINUTES | save\n", argv[0]);
    test::DestroyMainWindow();
    ProcessingController::Instance().StopProcessing();
    return result;
}
