/*
 * Handles drops on QDragLineEdit and QDragWidget. Both accept every drag as it enters, moves and
 * leaves, and judge only the drop itself, by the suffix of the local paths. A refused drop is
 * ignored, and its error box is queued so it shows after the drop has ended. An accepted drop is
 * marked as a copy and its path or paths are emitted through the widget's signal.
 */
#include "gui/encoder/DropWidgets.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>

namespace {

const char* const kFormatErrorTitle = "Dropped file format error";

// The drop is finished first and the box shown afterwards: a modal box inside the drop
// handler would keep the drag source waiting for the end of the drop until it is closed.
void RefuseDrop(QWidget* widget, QDropEvent* event, const QString& text) {
    // Ignoring tells the drag source that nothing was dropped.
    event->ignore();
    // Queued on the widget itself: a widget that is gone by then takes the call with it.
    QMetaObject::invokeMethod(
        widget, [widget, text] { QMessageBox::critical(widget, kFormatErrorTitle, text); },
        Qt::QueuedConnection);
}

void AcceptAsCopy(QDropEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace

QDragLineEdit::QDragLineEdit(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

QDragLineEdit::QDragLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setAcceptDrops(true);
}

// Accepting every drag leaves the decision to dropEvent, so the cursor shows a possible drop even
// for a file that will be refused.
void QDragLineEdit::dragEnterEvent(QDragEnterEvent* event) { event->accept(); }
void QDragLineEdit::dragMoveEvent(QDragMoveEvent* event) { event->accept(); }
void QDragLineEdit::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

// Only the first URL is used; any further dropped files are passed over. The suffix test is
// case-sensitive, so "x.WAV" is refused. A non-local URL gives an empty path, which is refused
// too.
void QDragLineEdit::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    const QString path = urls.first().toLocalFile();
    if (!path.endsWith(".wav", Qt::CaseSensitive)) {
        RefuseDrop(this, event, "You can drag and drop here only *.wav files.");
        return;
    }
    AcceptAsCopy(event);
    emit DropLineEdit(path);
}

QDragWidget::QDragWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    setAcceptDrops(true);
}

void QDragWidget::SetExtension(const std::string& extension) {
    mExtension = QString::fromStdString(extension);
}

void QDragWidget::dragEnterEvent(QDragEnterEvent* event) { event->accept(); }
void QDragWidget::dragMoveEvent(QDragMoveEvent* event) { event->accept(); }
void QDragWidget::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

// All or nothing: a single path with another suffix refuses the whole drop, and no path is
// emitted.
void QDragWidget::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (mExtension.isEmpty() || urls.isEmpty()) {
        event->ignore();
        return;
    }
    std::vector<QString> paths;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (!path.endsWith(mExtension, Qt::CaseSensitive)) {
            RefuseDrop(this, event,
                       QString("You can drag and drop here only *%0 files.").arg(mExtension));
            return;
        }
        paths.push_back(path);
    }
    AcceptAsCopy(event);
    emit DropGrid(paths);
}
