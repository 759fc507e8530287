// Configuring the main window from its records: the form's menus and dialogs, the choice
// groups, online settings and the 2 x 132 play-button frames. Construction, the device
// listing it starts (done while the splash plays) and destruction are not timed. Runs on
// the offscreen platform unless another is chosen.

#include "gui/UserInterface.h"
#include "gui/main/InputDevices.h"
#include "gui/main/MainWindow.h"
#include "resources/Resources.h"
#include "service/settings/FetchCloudSettings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void ConfigureWindow(benchmark::State& state) {
    const tonvane::CloudSettings cloud = tonvane::BuiltInCloudSettings();
    const tonvane::UserInterface ui = tonvane::BuiltInUserInterface();
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<tonvane::MainWindow>();
        // At start-up the splash plays between construction and configuration.
        window->mInputDevicesListing.wait();
        state.ResumeTiming();
        window->ConfigureWindow(cloud, ui);
        state.PauseTiming();
        QApplication::processEvents();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(ConfigureWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same with a given device list.
void ConfigureWindowWithGivenDevices(benchmark::State& state) {
    tonvane::SetInputDeviceLister([] { return QStringList{"Built-in Microphone", "USB Audio"}; });
    ConfigureWindow(state);
    tonvane::SetInputDeviceLister({});
}
BENCHMARK(ConfigureWindowWithGivenDevices)->Unit(benchmark::kMillisecond)->Iterations(20);

// The frame step alone: 2 x 132 pixmaps from the resource bundle.
void LoadPlayFrames(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<QPixmap> frames;
        frames.reserve(264);
        for (int i = 0; i < 132; ++i) {
            frames.emplace_back(QStringLiteral(":/png/low%0.png").arg(i));
            frames.emplace_back(QStringLiteral(":/png/high%0.png").arg(i));
        }
        benchmark::DoNotOptimize(frames.data());
    }
}
BENCHMARK(LoadPlayFrames)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tonvane::RegisterResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
