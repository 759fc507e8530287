#pragma once
// The splash window: plays the start-up animation once while the settings are read, then
// tells the start-up code it may close.

#include <QString>
#include <QWidget>

class QMovie;
class QTimer;

namespace Ui {
class SplashWindow;
}

namespace tonvane {

class SplashWindow : public QWidget {
    Q_OBJECT

public:
    explicit SplashWindow(QWidget* parent = nullptr);
    // The same window playing another animation, with another fallback delay (tests).
    SplashWindow(QWidget* parent, const QString& movieFile, int fallbackMs);
    ~SplashWindow() override;

signals:
    // Once, about 50 ms after the last frame of the first pass is on screen; also when the
    // animation cannot play or never reaches its end.
    void ReadyToClose();

private:
    void OnMovieFrameChanged(int frame);
    void OnMovieFinished();
    void EmitReadyToClose();

    Ui::SplashWindow* mUi;
    QMovie* mSplashMovie;
    QTimer* mFallback;
    bool mDelayStarted = false;
    bool mReadyEmitted = false;
};

// The splash animation's resource path, and how long the splash waits for it at most.
extern const char kSplashMovieFile[];
constexpr int kSplashFallbackMs = 10000;
// The pause between the last frame and ReadyToClose.
constexpr int kSplashCloseDelayMs = 50;

}  // namespace tonvane
