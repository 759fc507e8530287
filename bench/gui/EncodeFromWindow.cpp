// Encoding a long WAV file from the window, as a user does it: the file dropped on the
// encoder window, one code, OK, and the run followed to its end on the real controller.
// Prints the wall time from OK to the idle window and the GUI thread's longest stall
// during the run (the worst lateness of a 5 ms timer).
//
//   gui_encode_bench [MINUTES [FOLDER]]
//
// MINUTES of 44.1 kHz stereo music-like audio (default 10). With FOLDER the input and
// the output stay there (for instance to run wmbench on the same file); otherwise they
// are written to a temporary folder that is removed.

#include "gui/UserInterface.h"
#include "gui/encoder/EncoderWindow.h"
#include "gui/main/MainWindow.h"
#include "resources/Resources.h"
#include "service/controller/ProcessingController.h"
#include "service/settings/FetchCloudSettings.h"
#include "tests/gui/EndToEndFixtures.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace tonvane;

namespace {

template <typename T>
T* Child(QObject* parent, const char* name) {
    T* child = parent ? parent->findChild<T*>(name) : nullptr;
    if (!child) {
        std::fprintf(stderr, "no %s in the window\n", name);
        std::exit(1);
    }
    return child;
}

void Drop(QWidget* area, const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(area->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    QDropEvent drop(area->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    RegisterResources();
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;

    const bool keep = argc > 2;
    const auto folder = keep ? std::filesystem::path(argv[2])
                             : std::filesystem::temp_directory_path() / "tonvane-gui-encode-bench";
    std::filesystem::create_directories(folder);
    const std::string input = (folder / "long.wav").string();
    test::WriteMusicWav(input, 44100, 2, minutes * 60.0, 3);
    std::printf("input %s (%.1f min, 44.1 kHz stereo)\n", input.c_str(), minutes);

    auto window = std::make_unique<MainWindow>();
    window->ConfigureWindow(BuiltInCloudSettings(), BuiltInUserInterface());
    window->show();
    QApplication::processEvents();

    // The output keeps the input's rate, as wmbench --via-controller writes it, so both
    // convert the audio in and back out.
    if (!window->mMenuEncoderSaveSampleRate->isChecked()) window->mMenuEncoderSaveSampleRate->trigger();
    window->mSelectFileToEncode->trigger();
    EncoderWindow* encoder = window->GetEncoderWindow();
    Drop(Child<QWidget>(encoder, "mInputOutputWidget"), QString::fromStdString(input));
    QWidget* tab = Child<QTabWidget>(encoder, "mInputOutputTab")->widget(0);
    Child<QTabWidget>(tab, "tabWidget")->setCurrentIndex(1);
    Child<QLineEdit>(tab, "mSingleWatermark")->setText("7");
    std::printf("output %s\n", Child<QLineEdit>(tab, "mOutputEdit")->text().toUtf8().constData());

    // The stall meter: a 5 ms timer whose worst lateness is the longest time the GUI
    // thread did not get to its events.
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    meter.setInterval(5);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last - 5'000'000);
        last = now;
    });

    clock.start();
    meter.start();
    Child<QPushButton>(encoder, "mOK")->click();
    const qint64 started = clock.nsecsElapsed();
    last = started;
    while (ProcessingController::Instance().IsRunning() || !window->mClearEncodingButton->isEnabled())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double wall = (clock.nsecsElapsed() - started) / 1e9;
    meter.stop();

    bool failed = false;
    for (const std::string& line : window->mEncodingCache) {
        if (line.rfind("Error", 0) == 0) failed = true;
    }
    std::printf("done audio_s=%.1f wall_s=%.3f rtf=%.5f longest_gui_stall_ms=%.1f%s\n",
                minutes * 60.0, wall, wall / (minutes * 60.0), worst / 1e6,
                failed ? " (the run reported an error)" : "");
    window.reset();
    if (!keep) std::filesystem::remove_all(folder);
    return failed ? 1 : 0;
}
