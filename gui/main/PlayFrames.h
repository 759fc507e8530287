#pragma once
// The play button's two frame sets, decoded from the resource bundle. Decoding the 264
// PNG frames is most of what configuring the window would otherwise cost, so the window
// decodes them on a thread of its own while the splash plays and only turns the finished
// images into pixmaps on the GUI thread.

#include <QImage>
#include <QPixmap>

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

}  // namespace tonvane
