/*
 * Keeps the registered windows in a static set guarded by one static mutex; registering and
 * unregistering lock it.
 */
#include "gui/main/LiveWindows.h"

#include <set>

namespace tonvane {

namespace {
std::set<const QObject*>& Registry() {
    static std::set<const QObject*> windows;
    return windows;
}
}  // namespace

namespace detail {
std::mutex& LiveWindowsMutex() {
    static std::mutex mutex;
    return mutex;
}
// Takes no lock: the caller must already hold LiveWindowsMutex, as PostToWindow does.
bool IsLiveWindowLocked(const QObject* window) { return Registry().count(window) != 0; }
}  // namespace detail

void RegisterLiveWindow(const QObject* window) {
    std::lock_guard<std::mutex> lock(detail::LiveWindowsMutex());
    Registry().insert(window);
}

void UnregisterLiveWindow(const QObject* window) {
    std::lock_guard<std::mutex> lock(detail::LiveWindowsMutex());
    Registry().erase(window);
}

}  // namespace tonvane
