#pragma once
// The play button's two frame sets, decoded from the resource bundle. Decoding the 264
// PNG frames is most of what configuring the window would otherwise cost, so the window
// decodes them on a thread of its own while the splash plays and only turns the finished
// images into pixmaps on the GUI thread.

#include <QAbstractButton>
#include <QIconEngine>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace tonvane {

constexpr int kPlayFrameCount = 132;

struct PlayFrameImages {
    std::vector<QImage> low;   // ":/png/low%0.png", the idle set
    std::vector<QImage> high;  // ":/png/high%0.png", the running set
};

// Decodes both sets, in order. A frame that cannot be read is a null image. Safe on any
// thread: it touches no pixmap and no widget.
PlayFrameImages DecodePlayFrames();

// The pixmap of a decoded frame. The image is already in the format the raster engine
// keeps pixmaps with alpha in, so no pixel is copied or converted. GUI thread only.
QPixmap ToPlayFramePixmap(QImage&& image);

// The frame the play button shows, scaled to one size once and kept, by the cache key of
// its source. GUI thread only.
class ScaledPlayFrames {
public:
    // The frame to show now; null shows nothing.
    using CurrentFrame = std::function<const QPixmap*()>;
    explicit ScaledPlayFrames(CurrentFrame current) : mCurrent(std::move(current)) {}

    // The current frame at size; a null pixmap when there is none.
    QPixmap Frame(const QSize& size);

private:
    CurrentFrame mCurrent;
    QSize mScaledSize;
    std::map<qint64, QPixmap> mScaled;
};

// The play button's icon for the whole life of the window: it shows whichever frame the
// animation is at, so the button's own paint (a full repaint on hover, press or layout)
// draws the current frame, and its size hint, and so the window's layout, stays as it is.
class PlayFrameIconEngine : public QIconEngine {
public:
    explicit PlayFrameIconEngine(std::function<QPixmap(const QSize&)> frame);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

private:
    std::function<QPixmap(const QSize&)> mFrame;
};

// What an animation step repaints: the frame, drawn over the middle of the button by a
// child widget of its own. The child is opaque within the disc the frames are drawn in,
// so a step repaints that disc alone: neither the style-sheeted button nor the page
// behind it is painted again, which is what made a step cost most. What lies under the
// frame inside that disc is the button's flat face (the disc ends well inside the
// border, whose colour follows hover and press); it is taken from the button once and
// again whenever the button's look may have changed. The child takes no mouse events:
// presses go to the button. GUI thread only.
class PlayFrameView : public QWidget {
public:
    PlayFrameView(QAbstractButton* button, ScaledPlayFrames::CurrentFrame current);

    // The current frame at size, for the button's icon; null while the face is taken.
    QPixmap Frame(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();
    void TakeFace();

    QAbstractButton* mButton;
    ScaledPlayFrames mFrames;
    QPixmap mFace;  // the button's face under the frame; null until taken
    bool mTakingFace = false;
};

}  // namespace tonvane
