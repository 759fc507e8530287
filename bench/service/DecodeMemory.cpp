// Peak memory of one file decode through the controller: run it with a few minutes and
// with sixty, and compare. Usage: service_decode_memory MINUTES [SCHEME]

#include "service/controller/ProcessingController.h"
#include "service/wav/WavFile.h"
#include "tests/service/JobFixtures.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/resource.h>

using namespace tonvane;

namespace {

std::mutex gLock;
std::condition_variable gChanged;
// Set by OnState. The program runs one decode, so a flag is enough.
bool gFinished = false;

void OnState(void*, ProcessingState state) {
    std::lock_guard<std::mutex> lock(gLock);
    if (state == ProcessingState::Finished) gFinished = true;
    gChanged.notify_all();
}
void Ignore(void*, EngineEventKind, const char*, double, double, std::uint32_t) {}

// ru_maxrss is the peak resident set size, which Linux reports in kilobytes.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 1;
    const int scheme = argc > 2 ? std::atoi(argv[2]) : 0;
    constexpr std::uint32_t rate = 48000;
    const test::ScratchFolder folder("memory");
    const std::string path = folder.PathOf("noise.wav");

    // Mono noise, minutes*60 seconds long. The peak taken next is the baseline and already
    // includes writing this file.
    test::WriteNoiseWav(path, rate, 1, minutes * 60);
    const long before = PeakKiB();

    DecodingInfo request = test::DecodingRequest(scheme, path, true, rate);
    request.detectedCallback = Ignore;
    ProcessingController& c = ProcessingController::Instance();
    c.AddStateListener(OnState);
    const auto start = std::chrono::steady_clock::now();
    c.StartProcessing(request);
    {
        std::unique_lock<std::mutex> lock(gLock);
        // The predicate guards against a finish that comes before the wait and against spurious
        // wakeups.
        gChanged.wait(lock, [] { return gFinished; });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.StopProcessing();
    // The last figure is the real-time factor. For example, 60 minutes decoded in 40 s gives
    // 3600/40 = 90x.
    std::printf("minutes %d scheme %d: peak RSS %ld KiB before the decode, %ld KiB after; "
                "decode %.1f s (%.0fx real time)\n",
                minutes, scheme, before, PeakKiB(), seconds, minutes * 60 / seconds);
    return 0;
}
