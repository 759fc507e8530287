#pragma once
// What the requester of a job sees: state notifications, report lines and progress,
// collected from the controller's threads for the tests to wait on.

#include "service/controller/ProcessingController.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tonvane::test {

struct Report {
    EngineEventKind kind;
    std::string text;
    double timeMs;
    double value;
    std::uint32_t code;
};

class JobRecorder {
public:
    // The recorder passes itself as the request's context.
    MainWindow* Context() { return reinterpret_cast<MainWindow*>(this); }
    static JobRecorder* From(void* context) { return static_cast<JobRecorder*>(context); }

    static void OnState(void* context, ProcessingState state) {
        JobRecorder* r = From(context);
        std::lock_guard<std::mutex> lock(r->mLock);
        r->mStates.push_back(state);
        r->mChanged.notify_all();
    }
    static void OnReport(void* context, EngineEventKind kind, const char* text, double timeMs,
                         double value, std::uint32_t code) {
        JobRecorder* r = From(context);
        std::lock_guard<std::mutex> lock(r->mLock);
        r->mReports.push_back({kind, text, timeMs, value, code});
        r->mChanged.notify_all();
    }
    static void OnProgress(void* context, double fraction) {
        JobRecorder* r = From(context);
        std::lock_guard<std::mutex> lock(r->mLock);
        r->mProgress = fraction;
        r->mChanged.notify_all();
    }

    // Waits until the states hold count Finished notifications.
    bool WaitFinished(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, limit, [&] {
            int finished = 0;
            for (ProcessingState s : mStates) finished += s == ProcessingState::Finished;
            return finished >= count;
        });
    }
    // Waits until count notifications of any state have arrived.
    bool WaitStates(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, limit, [&] { return mStates.size() >= count; });
    }
    // Waits until count report lines have arrived.
    bool WaitReports(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, limit, [&] { return mReports.size() >= count; });
    }
    // Waits until a report line satisfies pred.
    template <typename Pred>
    bool WaitReport(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, limit, [&] {
            for (const Report& r : mReports)
                if (pred(r)) return true;
            return false;
        });
    }

    std::vector<ProcessingState> States() {
        std::lock_guard<std::mutex> lock(mLock);
        return mStates;
    }
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(mLock);
        return mReports;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<std::string> texts;
        for (const Report& r : mReports) texts.push_back(r.text);
        return texts;
    }
    double Progress() {
        std::lock_guard<std::mutex> lock(mLock);
        return mProgress;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<ProcessingState> mStates;
    std::vector<Report> mReports;
    double mProgress = -1.0;
};

constexpr ProcessingState kStarted = ProcessingState::Started;
constexpr ProcessingState kFinished = ProcessingState::Finished;

inline bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The job's own lines among encoding lines: the item brackets, the stopped items and the
// error lines, without the encoder's messages.
inline std::vector<std::string> JobLines(const std::vector<std::string>& texts) {
    std::vector<std::string> lines;
    for (const std::string& t : texts)
        if (StartsWith(t, "Encoding of ") || StartsWith(t, "End of encoding of ") ||
            StartsWith(t, "Stopped encoding of ") || StartsWith(t, "Error: "))
            lines.push_back(t);
    return lines;
}

}  // namespace tonvane::test
