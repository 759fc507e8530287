// The round play button: it starts and stops live decoding, ignores presses closer
// together than 10 ms, and shows the window's activity by cycling through its frames,
// twice as fast for two seconds after each report line.

#include "gui/main/MainWindow.h"

#include "gui/main/LiveWindows.h"

#include <QIcon>
#include <QPointer>

#include <chrono>
#include <mutex>

namespace tonvane {

namespace {

using DebounceClock = std::chrono::steady_clock;

struct PlayDebounce {
    std::mutex mutex;
    DebounceClock::time_point lastAccepted;
    DebounceClock::time_point now;
};

PlayDebounce& Debounce() {
    static PlayDebounce debounce;
    return debounce;
}

constexpr int kFastSteps = 2000;  // about 2 s of 10 ms steps, counted in 10s
std::atomic<int> gFrameIndex{0};

}  // namespace

void MainWindow::InitPlayDebounce() {
    static std::once_flag once;
    std::call_once(once, [] {
        PlayDebounce& debounce = Debounce();
        std::lock_guard<std::mutex> lock(debounce.mutex);
        debounce.lastAccepted = debounce.now = DebounceClock::now();
    });
}

void MainWindow::OnPlayClicked() {
    InitPlayDebounce();
    PlayDebounce& debounce = Debounce();
    std::unique_lock<std::mutex> lock(debounce.mutex);
    debounce.now = DebounceClock::now();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(debounce.now - debounce.lastAccepted)
            .count() /
        1000000;
    if (elapsedMs < 10) return;
    debounce.lastAccepted = debounce.now;
    lock.unlock();
    StartProcessingStream();
}

void MainWindow::ApplyPlayButtonStyle() {
    QString sheet = KeptPlayButtonStyle();
    sheet.replace(QLatin1String("background-color: white;"),
                  QLatin1String("background-color: rgb(245, 245, 245);"), Qt::CaseSensitive);
    mPlay->setStyleSheet(sheet);
    mPlay->update();
}

void MainWindow::StartPlayAnimation() {
    // The view draws the frame a step chooses; the button's one icon shows the same frame
    // whenever the button paints itself.
    mPlayFrame = new PlayFrameView(mPlay, [this]() -> const QPixmap* {
        const auto& [frames, index] = mShownFrame;
        return frames && index < static_cast<int>(frames->size()) ? &(*frames)[index] : nullptr;
    });
    mPlay->setIcon(QIcon(new PlayFrameIconEngine(
        [view = QPointer<PlayFrameView>(mPlayFrame)](const QSize& size) {
            return view ? view->Frame(size) : QPixmap();
        })));
    mAnimationThread = std::thread(&MainWindow::AnimatePlayButton, this);
}

void MainWindow::AnimatePlayButton() {
    if (mStopAnimation.load()) return;
    int fast = kFastSteps;
    do {
        const auto delay = std::chrono::milliseconds(fast < kFastSteps ? 10 : 20);
        if (mDetected.exchange(false)) fast = 0;
        else if (fast < kFastSteps) fast += 10;
        if (!mAnimationStepPending.exchange(true)) {
            if (!PostToWindow(this, [this] { StepPlayAnimation(); })) mAnimationStepPending = false;
        }
        std::this_thread::sleep_for(delay);
    } while (!mStopAnimation.load());
}

void MainWindow::StepPlayAnimation() {
    mAnimationStepPending = false;
    // Nobody sees the button: the window is hidden or minimised, or the button is (during
    // file decoding, or behind the Encoder tab).
    if (!mPlay->isVisible() || isMinimized()) return;
    const int i = gFrameIndex.load();
    mShownFrame = {mRunning.load() ? &mHighFrames : &mLowFrames, i};
    // At once: the step is already its own event, and a queued update would wake the
    // event loop a second time for every frame.
    mPlayFrame->repaint();
    gFrameIndex = (i + 1) % kPlayFrameCount;
}

}  // namespace tonvane
