// Start-up figures of the program as main() runs it, with the built-in settings document:
// the time from process start to the splash's ReadyToClose and to the main window shown,
// and the peak resident memory after the program has sat idle for a while. Run it several
// times (a new process each) and compare medians:
//
// ReadyToClose is timed by a handler connected when the splash is first shown, inside
// RunApplication and before StartStartup connects the hand-over: Qt calls the handlers in
// the order they were connected, so the time is taken as the signal is emitted, before the
// hand-over (splash closed, window configured and shown) runs in the same emission.
//
//   QT_QPA_PLATFORM=offscreen build/rel/bench/startup/startup_bench

#include "gui/main/MainWindow.h"
#include "gui/startup/SplashWindow.h"
#include "gui/startup/Startup.h"
#include "resources/Resources.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Seconds since boot at which this process started, from /proc (10 ms resolution).
double ProcessStartSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i) rest >> field;
    unsigned long long ticks = 0;
    rest >> ticks;
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

double NowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    }
    return -1;
}

// Connects a ReadyToClose handler to the first SplashWindow that is shown. QWidget::show()
// sends the show event synchronously, so the connection exists before show() returns.
class SplashWatcher : public QObject {
public:
    explicit SplashWatcher(double& readyToClose) : mReadyToClose(readyToClose) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!mConnected && event->type() == QEvent::Show) {
            if (auto* splash = qobject_cast<tonvane::SplashWindow*>(watched)) {
                mConnected = true;
                double& readyToClose = mReadyToClose;
                QObject::connect(
                    splash, &tonvane::SplashWindow::ReadyToClose, splash,
                    [&readyToClose] {
                        if (readyToClose == 0) readyToClose = NowSeconds();
                    },
                    Qt::DirectConnection);
            }
        }
        return false;
    }

private:
    double& mReadyToClose;
    bool mConnected = false;
};

}  // namespace

int main(int argc, char** argv) {
    unsetenv("TONVANE_SETTINGS_URL");
    const double start = ProcessStartSeconds();
    QApplication app(argc, argv);
    tonvane::RegisterResources();

    double splashShown = 0, readyToClose = 0, windowShown = 0;
    SplashWatcher watcher(readyToClose);
    app.installEventFilter(&watcher);
    QTimer poll;
    poll.setInterval(1);
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<tonvane::SplashWindow*>(w) && w->isVisible() && splashShown == 0) {
                splashShown = NowSeconds();
            }
            auto* main = qobject_cast<tonvane::MainWindow*>(w);
            if (main && main->isVisible() && windowShown == 0) {
                windowShown = NowSeconds();
                poll.stop();
                // Idle for a while, then read the peak memory and leave.
                QTimer::singleShot(3000, main, [main] {
                    std::printf("peak_rss_kib=%ld rss_kib=%ld\n", StatusKiB("VmHWM:"),
                                StatusKiB("VmRSS:"));
                    main->close();
                });
            }
        }
    });
    poll.start();
    const int result = tonvane::RunApplication(app);
    std::printf("splash_shown_s=%.3f ready_to_close_s=%.3f window_shown_s=%.3f "
                "handover_ms=%.1f\n",
                splashShown - start, readyToClose - start, windowShown - start,
                (windowShown - readyToClose) * 1000.0);
    return result;
}
