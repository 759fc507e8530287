#include "service/audio/DeviceThread.h"

#include <QThread>
#include <QtGlobal>

#include <exception>
#include <vector>

namespace tonvane {
namespace {

// The runs given up on, kept for as long as the process lives: a thread left in a device
// call may come back at any time and must find its run, and its QThread, still there.
std::mutex gLeftBehindLock;
std::vector<std::shared_ptr<DeviceRun>>& LeftBehind() {
    static auto* runs = new std::vector<std::shared_ptr<DeviceRun>>;
    return *runs;
}

}  // namespace

void DeviceRun::Fail(const std::string& why) {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mStop && mFailure.empty()) mFailure = why;
}

std::string DeviceRun::Failure() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFailure;
}

DeviceThread::DeviceThread(std::string device) : mDevice(std::move(device)) {}

DeviceThread::~DeviceThread() { Stop(); }

void DeviceThread::Start(Body body) {
    std::lock_guard<std::mutex> control(mControl);
    if (RunningLocked()) return;
    if (mRun) Reap(*mRun);
    auto run = std::make_shared<DeviceRun>();
    mRun = run;
    const std::string device = mDevice;
    // Never joined: the owner waits on the run's end signal, for a bounded time, so a
    // thread stuck in a device call cannot hold up whoever stops it.
    run->mThread = QThread::create([raw = run.get(), run, device, body = std::move(body)]() mutable {
        try {
            body(*raw);
        } catch (const std::exception& e) {
            raw->Fail(device + " ended: " + e.what());
        } catch (...) {
            raw->Fail(device + " ended");
        }
        // The device and everything the body held are gone before the end is signalled.
        body = nullptr;
        std::lock_guard<std::mutex> guard(raw->mLock);
        raw->mEnded = true;
        raw->mEndedSignal.notify_all();
    });
    run->mThread->start();
}

void DeviceThread::Reap(DeviceRun& run) {
    {
        std::lock_guard<std::mutex> guard(run.mLock);
        if (!run.mEnded || run.mThread == nullptr) return;
    }
    // It has signalled its end and is only returning: a short wait. One that does not
    // return even so is left, as an abandoned one is.
    constexpr unsigned long kReturnLimitMs = 500;
    if (!run.mThread->wait(kReturnLimitMs)) return;
    delete run.mThread;
    run.mThread = nullptr;
}

void DeviceThread::RequestStop() {
    std::lock_guard<std::mutex> control(mControl);
    if (mRun) mRun->mStop = true;
}

void DeviceThread::Stop(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<DeviceRun> run;
    {
        std::lock_guard<std::mutex> control(mControl);
        run = mRun;
    }
    if (!run) return;
    run->mStop = true;
    std::unique_lock<std::mutex> guard(run->mLock);
    if (run->mEndedSignal.wait_until(guard, deadline, [&] { return run->mEnded; })) {
        guard.unlock();
        std::lock_guard<std::mutex> control(mControl);
        Reap(*run);
        return;
    }
    if (run->mFailure.empty()) run->mFailure = mDevice + " stopped answering";
    guard.unlock();
    qWarning("%s stopped answering; its thread is left to it", mDevice.c_str());
    {
        std::lock_guard<std::mutex> delivery(run->mDeliveryLock);
        run->mAbandoned = true;
    }
    std::lock_guard<std::mutex> left(gLeftBehindLock);
    LeftBehind().push_back(run);
}

std::string DeviceThread::Failure() const {
    std::lock_guard<std::mutex> control(mControl);
    return mRun ? mRun->Failure() : std::string();
}

bool DeviceThread::Running() const {
    std::lock_guard<std::mutex> control(mControl);
    return RunningLocked();
}

bool DeviceThread::RunningLocked() const {
    if (!mRun || mRun->mStop) return false;
    std::lock_guard<std::mutex> guard(mRun->mLock);
    return !mRun->mEnded;
}

}  // namespace tonvane
