// Configuring the main window from its records: the form's menus and dialogs, the choice
// groups, online settings and the 2 x 132 play-button frames. Construction, the device
// listing and the frame decoding it starts (both done while the splash plays) and
// destruction are not timed. Runs on the offscreen platform unless another is chosen.

#include "gui/UserInterface.h"
#include "gui/main/InputDevices.h"
#include "gui/main/MainWindow.h"
#include "gui/main/PlayFrames.h"
#include "resources/Resources.h"
#include "service/settings/FetchCloudSettings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <cstdlib>
#include <memory>
#include <utility>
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
        window->mPlayFramesDecoding.wait();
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

// The frame decoding that runs on the window's own thread while the splash plays:
// 2 x 132 PNG frames from the resource bundle.
void DecodePlayFrames(benchmark::State& state) {
    for (auto _ : state) {
        tonvane::PlayFrameImages frames = tonvane::DecodePlayFrames();
        benchmark::DoNotOptimize(frames.low.data());
    }
}
BENCHMARK(DecodePlayFrames)->Unit(benchmark::kMillisecond)->Iterations(20);

// What is left of the frame step for the GUI thread: the decoded images into pixmaps.
void PlayFramePixmaps(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        tonvane::PlayFrameImages frames = tonvane::DecodePlayFrames();
        state.ResumeTiming();
        std::vector<QPixmap> pixmaps;
        pixmaps.reserve(2 * tonvane::kPlayFrameCount);
        for (int i = 0; i < tonvane::kPlayFrameCount; ++i) {
            pixmaps.push_back(tonvane::ToPlayFramePixmap(std::move(frames.low[i])));
            pixmaps.push_back(tonvane::ToPlayFramePixmap(std::move(frames.high[i])));
        }
        benchmark::DoNotOptimize(pixmaps.data());
    }
}
BENCHMARK(PlayFramePixmaps)->Unit(benchmark::kMillisecond)->Iterations(20);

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
