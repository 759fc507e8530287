#include "gui/main/PlayFrames.h"

#include "resources/Resources.h"

#include <QImageReader>
#include <QPainter>
#include <QString>

#include <utility>

namespace tonvane {

namespace {

QImage DecodeFrame(const QString& path) {
    QImageReader reader(path, "png");
    QImage image;
    if (!reader.read(&image)) return QImage();
    // Converted here rather than by QPixmap on the GUI thread.
    return std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

PlayFrameImages DecodePlayFrames() {
    RegisterResources();
    PlayFrameImages images;
    images.low.reserve(kPlayFrameCount);
    images.high.reserve(kPlayFrameCount);
    for (int i = 0; i < kPlayFrameCount; ++i) {
        images.low.push_back(DecodeFrame(QStringLiteral(":/png/low%0.png").arg(i)));
        images.high.push_back(DecodeFrame(QStringLiteral(":/png/high%0.png").arg(i)));
    }
    return images;
}

QPixmap ToPlayFramePixmap(QImage&& image) {
    // The frames have transparent corners: skip the scan that looks for an opaque image.
    return QPixmap::fromImage(std::move(image), Qt::NoOpaqueDetection);
}

PlayFrameIconEngine::PlayFrameIconEngine(CurrentFrame current) : mCurrent(std::move(current)) {}

void PlayFrameIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                                QIcon::State state) {
    const QPixmap frame = pixmap(rect.size(), mode, state);
    if (!frame.isNull()) painter->drawPixmap(rect, frame);
}

QPixmap PlayFrameIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
    const QPixmap* frame = mCurrent();
    if (!frame || frame->isNull()) return QPixmap();
    if (frame->size() == size) return *frame;
    if (size != mScaledSize) {
        mScaled.clear();
        mScaledSize = size;
    }
    QPixmap& scaled = mScaled[frame->cacheKey()];
    if (scaled.isNull()) scaled = frame->scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return scaled;
}

QIconEngine* PlayFrameIconEngine::clone() const { return new PlayFrameIconEngine(mCurrent); }

}  // namespace tonvane
