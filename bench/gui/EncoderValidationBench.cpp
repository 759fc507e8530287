// OK pressed in an encoder window of 64 file tabs, each with 4,096 insertion points: the
// whole press (paths, same-file checks, field checks, job lists), and the field checks
// and job entries alone.

#include "gui/UserInterface.h"
#include "gui/encoder/EncoderWindow.h"
#include "gui/encoder/InputOutputWidget.h"
#include "gui/main/MainWindow.h"
#include "service/settings/FetchCloudSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace tonvane;

// Each of the 64 tabs gets 4,096 insertion points; BM_PressOk counts a run as passed when there is
// one code list per tab and the last one holds 2 * kPoints entries.
constexpr int kTabs = 64;
constexpr int kPoints = 4096;

// The kPoints codes cycle through 0 to 255, so point 300 gets code 44.
QString Codes() {
    QStringList parts;
    for (int i = 0; i < kPoints; ++i) parts << QString::number(i % 256);
    return parts.join(' ');
}

// The times run step, 2*step, and so on up to kPoints*step. With step 5 they read "5 10 15 ...",
// each point exactly one MinInterval after the one before.
QString Times(int step) {
    QStringList parts;
    for (int i = 1; i <= kPoints; ++i) parts << QString::number(i * step);
    return parts.join(' ');
}

// The temporary folder holds the empty input files the tabs name for as long as the benchmarks
// run. The fields are plain copies of what each tab shows, and main fills in the rules.
struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> main;
    EncoderWindow* window = nullptr;
    std::vector<TabFields> fields;
    CodeRules rules;
};

// Points at main's stack Setup and must be set before RunSpecifiedBenchmarks.
Setup* gSetup = nullptr;

void BM_PressOk(benchmark::State& state) {
    EncoderWindow* window = gSetup->window;
    QPushButton* ok = window->findChild<QPushButton*>("mOK");
    for (auto _ : state) {
        ok->click();
        benchmark::DoNotOptimize(window->GetCodeLists().data());
    }
    // Only the count of lists and the size of the last one are checked.
    if (window->GetCodeLists().size() != kTabs ||
        window->GetCodeLists().back().size() != 2 * kPoints)
        state.SkipWithError("the tabs did not pass");
}

// Runs the same field text through CheckTabCodes and BuildTabJob without any widgets; a true
// result from CheckTabCodes counts as a failed tab.
void BM_FieldChecksAndJobEntries(benchmark::State& state) {
    for (auto _ : state) {
        for (const TabFields& tab : gSetup->fields) {
            if (CheckTabCodes(tab, gSetup->rules)) state.SkipWithError("a tab failed");
            benchmark::DoNotOptimize(BuildTabJob(tab, gSetup->rules).codeList.data());
        }
    }
}

BENCHMARK(BM_PressOk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldChecksAndJobEntries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Setup setup;
    gSetup = &setup;
    setup.main = std::make_unique<MainWindow>();
    setup.main->ConfigureWindow(BuiltInCloudSettings(), BuiltInUserInterface());
    setup.window = setup.main->GetEncoderWindow() ? setup.main->GetEncoderWindow()
                                                  : new EncoderWindow(setup.main.get());
    EncoderWindow* window = setup.window;
    // Every receiver of Validated is cut off, so the presses time only the work done up to that
    // signal.
    QObject::disconnect(window, &EncoderWindow::Validated, nullptr, nullptr);
    window->CleanAllInputs(FileEncoder);
    auto* tabs = window->findChild<QTabWidget*>("mInputOutputTab");
    const int step = MinInterval(setup.main->GetSelectedScheme(), window->GetPayloadSize());
    const QString codes = Codes();
    const QString times = Times(step);
    for (int i = 0; i < kTabs; ++i) {
        if (i > 0) emit tabs->tabBarClicked(tabs->count() - 1);
        auto* tab = qobject_cast<InputOutputWidget*>(tabs->widget(i));
        const QString input = setup.dir.filePath(QString("in%1.wav").arg(i));
        // The input must exist on disk. The file is left empty and is closed when f goes out of
        // scope.
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        tab->mInputEdit->setText(input);
        tab->mOutputEdit->setText(setup.dir.filePath(QString("out%1.wav").arg(i)));
        tab->tabWidget->setCurrentIndex(0);
        tab->mIPWatermarkCodes->setText(codes);
        tab->mTimings->setText(times);
        TabFields fields;
        fields.codes = codes;
        fields.timings = times;
        setup.fields.push_back(fields);
    }
    setup.rules.payload = window->GetPayloadSize();
    setup.rules.base = window->GetCodeBase();
    setup.rules.minInterval = step;

    // A box means a tab failed; the press would wait for a user.
    QTimer guard;
    // Every 50 ms this looks for a modal message box; if one is up, it prints the box's text and
    // ends the process at once.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "a tab failed: %s\n", qPrintable(box->text()));
            std::_Exit(1);
        }
    });
    guard.start(50);

    // The press a user makes: the first one, with nothing warmed up by earlier presses.
    QElapsedTimer first;
    first.start();
    window->findChild<QPushButton*>("mOK")->click();
    std::printf("first press: %lld ms\n", static_cast<long long>(first.elapsed()));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setup.main.reset();
    return 0;
}
