#pragma once
// The play button's two frame sets, decoded from the resource bundle. Decoding the 264
// PNG frames is most of what configuring the window would otherwise cost, so the window
// decodes them on a thread of its own while the splash plays and only turns the finished
// images into pixmaps on the GUI thread.

#include <QIconEngine>
#include <QImage>
#include <QPixmap>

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

// The play button's icon for the whole life of the window: it shows whichever frame the
// animation is at. A step of the animation only changes the frame and repaints the
// icon's area; no icon is built and no style sheet is applied again per step, and the
// button's size hint, and so the window's layout, stays as it is. A frame is scaled to
// the button's icon size once and kept. GUI thread only.
class PlayFrameIconEngine : public QIconEngine {
public:
    // The frame to show now; null shows nothing.
    using CurrentFrame = std::function<const QPixmap*()>;
    explicit PlayFrameIconEngine(CurrentFrame current);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

private:
    CurrentFrame mCurrent;
    // Scaled frames by the cache key of their source, all of one size.
    QSize mScaledSize;
    std::map<qint64, QPixmap> mScaled;
};

}  // namespace tonvane
