#pragma once
// Threads other than the GUI thread (state listeners, job callbacks, the play-button
// animation) reach a window only through PostToWindow. A window is registered while it
// can take work and unregistered at the start of its destructor, so a thread that
// outlives the window posts nothing to freed memory. Posting happens under the registry's
// lock, and Qt discards events still queued for an object when it is destroyed, so a
// posted step either runs on the live window or not at all.

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace tonvane {

void RegisterLiveWindow(const QObject* window);
void UnregisterLiveWindow(const QObject* window);

namespace detail {
std::mutex& LiveWindowsMutex();
bool IsLiveWindowLocked(const QObject* window);
}  // namespace detail

// Queues step to run on window's thread. Returns false, running nothing, when the window
// is not (or no longer) registered. Always queued, also from the GUI thread itself.
template <typename Step>
bool PostToWindow(QObject* window, Step&& step) {
    std::lock_guard<std::mutex> lock(detail::LiveWindowsMutex());
    if (!detail::IsLiveWindowLocked(window)) return false;
    return QMetaObject::invokeMethod(window, std::forward<Step>(step), Qt::QueuedConnection);
}

}  // namespace tonvane
