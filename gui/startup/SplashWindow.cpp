#include "gui/startup/SplashWindow.h"

#include "gui/main/LiveWindows.h"
#include "gui/startup/Startup.h"
#include "ui_SplashWindow.h"

#include <QMovie>
#include <QTimer>

#include <chrono>
#include <thread>

namespace tonvane {

const char kSplashMovieFile[] = ":/gif/splash.gif";

namespace {

// Playing at one and a half times the animation's own pace keeps the splash short.
constexpr int kSplashMovieSpeed = 150;

}  // namespace

SplashWindow::SplashWindow(QWidget* parent)
    : SplashWindow(parent, QString::fromLatin1(kSplashMovieFile), kSplashFallbackMs) {}

SplashWindow::SplashWindow(QWidget* parent, const QString& movieFile, int fallbackMs)
    : QWidget(parent, Qt::SplashScreen), mUi(new Ui::SplashWindow) {
    mUi->setupUi(this);
    // The delay thread reaches the window only while it is registered.
    RegisterLiveWindow(this);

    mSplashMovie = new QMovie(this);
    mSplashMovie->setFileName(movieFile);
    mSplashMovie->setScaledSize(size());
    mSplashMovie->setSpeed(kSplashMovieSpeed);
    mSplashMovie->start();
    mUi->mMovie->setMovie(mSplashMovie);

    connect(mSplashMovie, &QMovie::frameChanged, mSplashMovie,
            [this](int frame) { OnMovieFrameChanged(frame); }, Qt::DirectConnection);
    connect(mSplashMovie, &QMovie::finished, mSplashMovie, [this] { OnMovieFinished(); },
            Qt::DirectConnection);

    // If the movie never reaches its end (it could not be read, or it stalls), the splash
    // still ends, once.
    mFallback = new QTimer(this);
    mFallback->setSingleShot(true);
    connect(mFallback, &QTimer::timeout, this, [this] { EmitReadyToClose(); });
    mFallback->start(fallbackMs);

    // The first frame changed inside start(), before the handler was connected, so an
    // animation without a second frame -- or one that could not be read at all -- would
    // never reach a "last frame". It ends the splash on the usual delay instead.
    if (!mSplashMovie->isValid() || mSplashMovie->frameCount() < 2) {
        OnMovieFinished();
    }
}

SplashWindow::~SplashWindow() {
    UnregisterLiveWindow(this);
    delete mUi;
}

void SplashWindow::OnMovieFrameChanged(int frame) {
    // The animation loops for ever: stop on the last frame of the first pass, which stays
    // on screen until the splash closes.
    if (mSplashMovie->frameCount() - 1 == frame) {
        mSplashMovie->stop();
        emit mSplashMovie->finished();
    }
}

void SplashWindow::OnMovieFinished() {
    if (mDelayStarted) {
        return;
    }
    mDelayStarted = true;
    StartDetachedThread("splash delay", [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSplashCloseDelayMs));
        PostToWindow(this, [this] { EmitReadyToClose(); });
    });
}

void SplashWindow::EmitReadyToClose() {
    if (mReadyEmitted) {
        return;
    }
    mReadyEmitted = true;
    mFallback->stop();
    emit ReadyToClose();
}

}  // namespace tonvane
