// Shut-down: the program as main() runs it, with a decode running when the user closes the
// main window. The event loop ends with 0, the main window stops the job on its way out,
// and nothing is left to touch freed windows (the sanitizer build checks that).

#include "AudioTestSupport.h"
#include "GuiTestSupport.h"
#include "JobFixtures.h"
#include "gui/startup/Startup.h"
#include "service/controller/ProcessingController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <functional>

namespace tonvane::test {
namespace {

constexpr int kNeverClosed = 99;

MainWindow* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<MainWindow*>(w); main && main->isVisible()) return main;
    }
    return nullptr;
}

// Runs the program; once its main window is shown, starts request (addressed to the
// window) and closes the window while the job runs. Returns the program's result.
int RunAndCloseDuring(DecodingInfo request, bool& wasRunning) {
    unsetenv("TONVANE_SETTINGS_URL");
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, request, &wasRunning]() mutable {
        MainWindow* main = ShownMainWindow();
        if (!main) return;
        poll->stop();
        poll->deleteLater();
        request.context = main;
        request.detectedCallback = &MainWindow::OnDecodingReport;
        request.processingCallback = &MainWindow::OnProcessingReport;
        request.progressCallback = &MainWindow::OnDecodingProgress;
        ProcessingController::Instance().StartProcessing(request);
        QTimer::singleShot(1500, main, [main, &wasRunning] {
            wasRunning = ProcessingController::Instance().IsRunning();
            main->close();
        });
    });
    poll->start();
    QTimer::singleShot(30000, [] { QApplication::exit(kNeverClosed); });
    return RunApplication(*qApp);
}

TEST(ShutdownTest, ClosingTheWindowDuringALiveDecodeEndsTheProgramCleanly) {
    ASSERT_TRUE(SoundServerReady());
    bool wasRunning = false;
    const int result = RunAndCloseDuring(DecodingRequest(0, "tonvane_in", false, 48000), wasRunning);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(wasRunning);
    EXPECT_FALSE(ProcessingController::Instance().IsRunning());
}

TEST(ShutdownTest, ClosingTheWindowDuringAFileDecodeEndsTheProgramCleanly) {
    ScratchFolder folder("shutdown");
    const std::string wav = folder.PathOf("long.wav");
    WriteNoiseWav(wav, 48000, 2, 600);  // far longer than the run lasts
    bool wasRunning = false;
    const int result = RunAndCloseDuring(DecodingRequest(0, wav, true, 48000), wasRunning);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(wasRunning);
    EXPECT_FALSE(ProcessingController::Instance().IsRunning());
}

}  // namespace
}  // namespace tonvane::test
