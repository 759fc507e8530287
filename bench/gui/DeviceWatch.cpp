// What the sound devices cost while a live input is captured, and how long the lists
// of devices a window offers take.
//
//   device_watch_bench capture SECONDS [DEVICE]   captures DEVICE (default tonvane_in) at
//                                                 48 kHz mono for SECONDS and prints the
//                                                 process's processor time over that span
//   device_watch_bench list [COUNT]               lists the input and the output devices
//                                                 COUNT times (default 5), one line each
//
// Run it against a sound server (the tests' private one: eval "$(bash tests/env/pulse.sh
// start)"). The capture's samples are dropped.

#include "gui/main/InputDevices.h"
#include "service/audio/MicrophoneSource.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Capture(int seconds, const std::string& device) {
    tonvane::MicrophoneSource microphone(nullptr, nullptr);
    microphone.Open(std::wstring(device.begin(), device.end()), 48000, 1);
    microphone.Start(nullptr);
    // The first second opens the device; the span measured is the steady capture after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = ProcessorSeconds();
    const Clock::time_point wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ProcessorSeconds() - cpu0;
    const double wall = Since(wall0);
    const std::string failure = microphone.Failure();
    microphone.Stop(nullptr);
    std::printf("capture device=%s wall_s=%.2f cpu_s=%.3f core_percent=%.2f%s%s\n",
                device.c_str(), wall, cpu, 100.0 * cpu / wall, failure.empty() ? "" : " failure=",
                failure.c_str());
    return failure.empty() ? 0 : 1;
}

int List(int count) {
    for (int i = 0; i < count; ++i) {
        Clock::time_point start = Clock::now();
        const auto inputs = tonvane::InputDeviceNames();
        const double inputTime = Since(start);
        start = Clock::now();
        const auto outputs = tonvane::OutputDeviceNames();
        const double outputTime = Since(start);
        std::printf("list inputs=%zu inputs_s=%.3f outputs=%zu outputs_s=%.3f\n", inputs.size(),
                    inputTime, outputs.size(), outputTime);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "capture" && argc > 2)
        return Capture(std::atoi(argv[2]), argc > 3 ? argv[3] : "tonvane_in");
    if (mode == "list") return List(argc > 2 ? std::atoi(argv[2]) : 5);
    std::fprintf(stderr, "usage: %s capture SECONDS [DEVICE] | list [COUNT]\n", argv[0]);
    return 2;
}
