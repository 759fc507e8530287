#include "service/audio/DeviceThread.h"

#include <QtGlobal>

#include <exception>
#include <thread>

namespace tonvane {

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
    auto run = std::make_shared<DeviceRun>();
    mRun = run;
    const std::string device = mDevice;
    // Never joined: the owner waits on the run's end signal, for a bounded time, so a
    // thread stuck in a device call cannot hold up whoever stops it.
    std::thread([run, device, body = std::move(body)]() mutable {
        try {
            body(*run);
        } catch (const std::exception& e) {
            run->Fail(device + " ended: " + e.what());
        } catch (...) {
            run->Fail(device + " ended");
        }
        // The device and everything the body held are gone before the end is signalled.
        body = nullptr;
        std::lock_guard<std::mutex> guard(run->mLock);
        run->mEnded = true;
        run->mEndedSignal.notify_all();
    }).detach();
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
    if (run->mEndedSignal.wait_until(guard, deadline, [&] { return run->mEnded; })) return;
    if (run->mFailure.empty()) run->mFailure = mDevice + " stopped answering";
    guard.unlock();
    qWarning("%s stopped answering; its thread is left to it", mDevice.c_str());
    std::lock_guard<std::mutex> delivery(run->mDeliveryLock);
    run->mAbandoned = true;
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
