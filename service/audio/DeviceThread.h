#pragma once
// The one life cycle of a capture and of a playback: a thread of its own that owns the
// device from its opening to its closing, and an owner that starts it and stops it
// without ever waiting on the device.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QThread;

namespace tonvane {

// What a device's thread shares with its owner. Both hold it, so a thread that its owner
// gave up on never touches freed memory when its device call returns at last.
class DeviceRun {
public:
    // Set once the owner asks the thread to end; the thread's loops watch it.
    const std::atomic<bool>& Stopping() const { return mStop; }
    // Why the device failed, in words that name it; kept only while no stop was asked for
    // (a device closed on a stop is no failure) and only the first reason.
    void Fail(const std::string& why);
    std::string Failure() const;
    // Runs hand (which passes samples to the owner's side) unless the owner has given up
    // on the thread: once Stop has returned, nothing reaches the owner's side any more.
    template <typename Hand>
    void Deliver(Hand&& hand) {
        std::lock_guard<std::mutex> guard(mDeliveryLock);
        if (!mAbandoned) hand();
    }

private:
    friend class DeviceThread;
    std::atomic<bool> mStop{false};
    mutable std::mutex mLock;
    std::condition_variable mEndedSignal;
    bool mEnded = false;
    std::string mFailure;
    std::mutex mDeliveryLock;
    bool mAbandoned = false;
    // The thread, a QThread so that Qt's device plug-ins may use timers on it; deleted by
    // the owner once it has ended, never while it may still run.
    QThread* mThread = nullptr;
};

class DeviceThread {
public:
    // How long a stop waits for the thread to close its device. A thread still inside a
    // device call by then is left to it: a stop ends every job within 2 s whatever the
    // device does.
    static constexpr std::chrono::milliseconds kStopLimit{1500};
    using Body = std::function<void(DeviceRun&)>;

    // device: the device in words, as "the output device NAME".
    explicit DeviceThread(std::string device);
    // Stops the running thread, as Stop does.
    ~DeviceThread();
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    // Runs body on a new thread, unless the one started last still runs unstopped. The
    // body owns the device: it opens, uses and closes it there, and returns soon after
    // its run's Stopping is set.
    void Start(Body body);
    // Asks the running thread to end without waiting for it.
    void RequestStop();
    // Asks the running thread to end and waits until it has, at most until deadline; a
    // thread that has not ended by then is abandoned, and the run fails with "<device>
    // stopped answering". Nothing when no thread runs.
    void Stop(std::chrono::steady_clock::time_point deadline);
    void Stop() { Stop(std::chrono::steady_clock::now() + kStopLimit); }
    // The reason of the run started last (see DeviceRun::Fail); empty before any.
    std::string Failure() const;
    // Whether the run started last is still going (not stopped, not ended).
    bool Running() const;

private:
    bool RunningLocked() const;
    // Deletes the thread of a run that has ended.
    static void Reap(DeviceRun& run);

    std::string mDevice;
    mutable std::mutex mControl;
    std::shared_ptr<DeviceRun> mRun;  // the run started last
};

}  // namespace tonvane
