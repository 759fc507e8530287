/*
 * Loads the play button's animation frames and draws them over the button. DecodePlayFrames reads
 * every low and high PNG into images and is meant to run away from the GUI thread;
 * ToPlayFramePixmap turns each image into a pixmap. ScaledPlayFrames hands out the current frame,
 * scaled to whatever size is asked for. PlayFrameView lies over the button's icon area and paints
 * a snapshot of the button's own face with the frame on top, and PlayFrameIconEngine serves the
 * same frame as the button's icon.
 */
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
    // A failed read still pushes a null image, so index i stays frame i in both sets.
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

// Returns the frame as it is when the sizes match; otherwise each frame is scaled once, keyed by
// cacheKey. A new size empties the cache, so asking for 48x48 and then 64x64 keeps only the 64x64
// copies.
QPixmap ScaledPlayFrames::Frame(const QSize& size) {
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

PlayFrameIconEngine::PlayFrameIconEngine(std::function<QPixmap(const QSize&)> frame)
    : mFrame(std::move(frame)) {}

void PlayFrameIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                                QIcon::State state) {
    const QPixmap frame = pixmap(rect.size(), mode, state);
    if (!frame.isNull()) painter->drawPixmap(rect, frame);
}

QPixmap PlayFrameIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
    return mFrame(size);
}

QIconEngine* PlayFrameIconEngine::clone() const { return new PlayFrameIconEngine(mFrame); }

PlayFrameView::PlayFrameView(QAbstractButton* button, ScaledPlayFrames::CurrentFrame current)
    : QWidget(button), mButton(button), mFrames(std::move(current)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    button->installEventFilter(this);
    Place();
    show();
}

// Returns nothing while TakeFace renders the button, so the snapshot holds no icon.
QPixmap PlayFrameView::Frame(const QSize& size) {
    return mTakingFace ? QPixmap() : mFrames.Frame(size);
}

void PlayFrameView::Place() {
    // Where the button draws its icon: centred.
    QRect area(QPoint(0, 0), mButton->iconSize());
    area.moveCenter(mButton->rect().center());
    setGeometry(area);
    // The elliptical mask keeps this square view inside the round button.
    setMask(QRegion(rect(), QRegion::Ellipse));
}

void PlayFrameView::TakeFace() {
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, so the snapshot stays sharp on high-DPI screens.
    QPixmap face(size() * ratio);
    face.setDevicePixelRatio(ratio);
    face.fill(Qt::transparent);
    // The button's own paint of this area, without its icon and without this view.
    mTakingFace = true;
    mButton->render(&face, QPoint(), QRegion(geometry()), QWidget::RenderFlags());
    mTakingFace = false;
    mFace = std::move(face);
}

void PlayFrameView::paintEvent(QPaintEvent*) {
    // The face is taken lazily and again after eventFilter drops it.
    if (mFace.isNull()) TakeFace();
    QPainter painter(this);
    painter.drawPixmap(0, 0, mFace);
    const QPixmap frame = mFrames.Frame(size());
    if (!frame.isNull()) painter.drawPixmap(rect(), frame);
}

bool PlayFrameView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mButton) {
        switch (event->type()) {
        case QEvent::Resize:
            Place();
            // A resize moves the view first, then drops the face like the other changes to the
            // button's look.
            [[fallthrough]];
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::EnabledChange:
        case QEvent::ScreenChangeInternal:
            mFace = QPixmap();
            update();
            break;
        default:
            break;
        }
    }
    // The base filter does not swallow the event, so the button still gets it.
    return QWidget::eventFilter(watched, event);
}

}  // namespace tonvane
