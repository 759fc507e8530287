#pragma once
// Trying a device again while the sound server is busy.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tonvane {

// A sound server that is slow to take new clients (one kept from the processor, or many
// clients connecting at once) refuses connections for a moment, since it queues only a
// few; a device routed through it (ALSA's pulse devices) then refuses every format and
// fails to open. So a refusal counts only once it has held for a while: attempt() is
// tried again, a little later each time, until it succeeds, stop is set or the attempts
// run out.
constexpr int kAttempts = 6;
constexpr auto kFirstRetryPause = std::chrono::milliseconds(20);

inline bool Persist(const std::function<bool()>& attempt, const std::atomic<bool>& stop) {
    auto pause = kFirstRetryPause;
    for (int i = 1;; ++i) {
        if (attempt()) return true;
        if (i == kAttempts || stop) return false;
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
}

}  // namespace tonvane
