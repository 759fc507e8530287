/*
 * Drives the encoder window and its drop targets the way a user would. OpenEncoder reuses or makes
 * the main window's encoder window, resets it for a layout, shows it and waits for OK to be
 * enabled. PickEncoderMenus triggers menu actions by object name, then checks that the main
 * window's getters report the picks. SendDrop delivers a real drag-enter and drop pair built
 * around a QMimeData it deletes afterwards. BoxRecorder polls every 10 ms for a visible modal
 * message box, records its title and text, and closes it, so a step that shows a box does not hang
 * the test.
 */
#include "EncoderTestSupport.h"

#include "GuiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace tonvane::test {

// Looks for a window in three places, in order: the main window's getter, then any EncoderWindow
// child, then a new one parented to the main window, which then owns it.
EncoderWindow& OpenEncoder(MainWindow& main, EncoderType type) {
    EncoderWindow* window = main.GetEncoderWindow();
    if (!window) window = main.findChild<EncoderWindow*>();
    if (!window) window = new EncoderWindow(&main);
    window->CleanAllInputs(type);
    window->show();
    QApplication::processEvents();
    // The real-time tab offers its devices once they have been listed.
    QPushButton* ok = window->findChild<QPushButton*>("mOK");
    // OK stays disabled until the real-time devices are listed. A failure is only reported; the
    // window is still returned.
    EXPECT_TRUE(WaitUntil([ok] { return ok->isEnabled(); }, std::chrono::seconds(30)))
        << "the sound devices were never listed";
    return *window;
}

QTabWidget* Tabs(EncoderWindow& window) {
    return window.findChild<QTabWidget*>("mInputOutputTab");
}

InputOutputWidget* Tab(EncoderWindow& window, int index) {
    return qobject_cast<InputOutputWidget*>(Tabs(window)->widget(index));
}

bool PickEncoderMenus(MainWindow& main, int payload, int base, int scheme) {
    // Triggers only an unchecked action, because trigger() toggles a checkable action and could
    // otherwise uncheck a setting that was already picked.
    const auto pick = [&main](const QString& name) {
        auto* action = main.findChild<QAction*>(name);
        if (action && !action->isChecked()) action->trigger();
    };
    // The action name is built from the payload; for example, a payload of 8 gives "action8_2".
    pick(QString("action%1_2").arg(payload));
    // Any base other than 16 picks decimal, and any scheme other than 1 picks TVT1.
    pick(base == 16 ? "mHexadecimal" : "mDecimal");
    pick(scheme == 1 ? "mSchemeTVT2" : "mSchemeTVT1");
    QApplication::processEvents();
    // True only when all three getters match the requested values.
    return static_cast<int>(main.GetEncoderPayloadSize()) == payload &&
           main.GetCodeNumberBase() == base && main.GetSelectedScheme() == scheme;
}

QMimeData* UrlMime(const QList<QUrl>& urls) {
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

QMimeData* TextMime(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    return mime;
}

Qt::DropAction SendDrop(QWidget* target, QMimeData* mime, bool* entered) {
    // The events only borrow the mime data; this pointer deletes it on every return path,
    // including a refused enter.
    std::unique_ptr<QMimeData> owned(mime);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(QPoint(5, 5), offered, mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(target, &enter);
    if (entered) *entered = enter.isAccepted();
    // A refused drag-enter sends no drop, as with a real drag.
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    // Shift-drag: the source proposes a move, after which a file manager deletes the file.
    QDropEvent drop(QPointF(5, 5), offered, mime, Qt::LeftButton, Qt::ShiftModifier);
    // Proposes a move, so a target that leaves the proposed action unchanged returns MoveAction
    // and the tests can tell it from a copy.
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    // An accepted drop returns whatever action the target set on the event.
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

BoxRecorder::BoxRecorder() : mTimer(std::make_unique<QTimer>()) {
    mTimer->setInterval(10);
    QObject::connect(mTimer.get(), &QTimer::timeout, [this] {
        // A box opened with exec() runs its own event loop, and this timer still fires inside it,
        // which is how a modal box gets caught while it is open.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        mBoxes.emplace_back(box->windowTitle(), box->text());
        // Uses OK when the box has that button; otherwise reject() closes it.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        else box->reject();
    });
    mTimer->start();
}

BoxRecorder::~BoxRecorder() { mTimer->stop(); }

std::vector<BoxRecorder::Box> BoxRecorder::Boxes() {
    // Gives boxes posted to the event queue 60 ms to appear and be recorded before the list is
    // returned.
    ProcessEventsFor(std::chrono::milliseconds(60));
    return mBoxes;
}

}  // namespace tonvane::test
