/*
 * Implements the window-test helpers: one process-wide main window kept in a function-local static
 * slot, waiting on the event loop with a deadline, and a driver for modal dialogs. The driver's
 * timer fires every 10 ms in whatever event loop is running, a dialog's own exec included, so Poll
 * keeps working while the test is blocked inside a step. Poll matches the topmost dialog against
 * the front of the pending queue, runs its action, and records any mismatch or timeout. Finish
 * waits for the queue to drain, closes leftover dialogs, and reports every recorded failure
 * through gtest at once.
 */
#include "GuiTestSupport.h"

#include "service/settings/FetchCloudSettings.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace tonvane::test {

namespace {
// The window lives here until DestroyMainWindow resets the slot.
std::unique_ptr<MainWindow>& WindowSlot() {
    static std::unique_ptr<MainWindow> window;
    return window;
}
}  // namespace

CloudSettings TestCloudSettings() { return BuiltInCloudSettings(); }
UserInterface TestUserInterface() { return BuiltInUserInterface(); }

MainWindow& MakeMainWindow(const CloudSettings& cloud, const UserInterface& ui, bool show) {
    auto& slot = WindowSlot();
    // The failure is only recorded: the assignment below still destroys the old window and
    // replaces it.
    if (slot) ADD_FAILURE() << "a test process holds one main window at a time";
    slot = std::make_unique<MainWindow>();
    slot->ConfigureWindow(cloud, ui);
    if (show) slot->show();
    // Lets showing and configuration take effect before the test inspects the window.
    QApplication::processEvents();
    return *slot;
}

MainWindow* CurrentMainWindow() { return WindowSlot().get(); }

void DestroyMainWindow() { WindowSlot().reset(); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // done() is checked once more after the deadline, so a condition that became true during
        // the last pass still counts.
        if (timer.elapsed() > deadline.count()) return done();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects deleted later, such as closed dialogs, are flushed explicitly, since
        // processEvents alone may leave them queued.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void ProcessEventsFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString DialogText(QWidget* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) return box->text();
    if (auto* input = qobject_cast<QInputDialog*>(dialog)) return input->labelText();
    // Other widgets give an empty string, which Poll compares only when the expected text is not
    // empty.
    return {};
}

std::vector<std::string> ListLines(const QListWidget* list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    return lines;
}

// The timer has no parent and lives exactly as long as the driver, so no poll can run after the
// driver is gone.
ModalDriver::ModalDriver() : mTimer(std::make_unique<QTimer>()) {
    mTimer->setInterval(10);
    QObject::connect(mTimer.get(), &QTimer::timeout, [this] { Poll(); });
    mTimer->start();
}

ModalDriver::~ModalDriver() { mTimer->stop(); }

ModalDriver& ModalDriver::Expect(const QString& title, const QString& text, Action action,
                                 std::chrono::milliseconds deadline) {
    // armedAt is overwritten when Poll starts this entry, so the time taken here only holds until
    // then.
    mPending.push_back({title, text, std::move(action), deadline,
                        std::chrono::steady_clock::now(), false});
    return *this;
}

// The dialog a user must answer now: the topmost modal dialog. An application-modal
// window such as the encoder or About window is not one; dialogs open above it.
static QDialog* ActiveModalDialog() {
    return qobject_cast<QDialog*>(QApplication::activeModalWidget());
}

void ModalDriver::Poll() {
    QWidget* modal = ActiveModalDialog();
    // With nothing pending, an unexpected dialog is left alone here and reported by Finish.
    if (mPending.empty()) return;
    Expectation& next = mPending.front();
    if (!next.started) {
        // The deadline of a dialog counts from the moment the one before it was handled.
        next.started = true;
        next.armedAt = std::chrono::steady_clock::now();
    }
    // The dialog just answered may stay the active modal widget until its close is processed;
    // excluding it keeps one dialog from matching two expectations.
    if (modal && modal != mLastHandled.data() && modal->isVisible()) {
        const QString title = modal->windowTitle();
        const QString text = DialogText(modal);
        // The entry is taken off the queue before its action runs. The action may run a nested
        // event loop (a WaitUntil, a file dialog's accept), and Poll must then see the next
        // expectation at the front.
        Expectation expected = std::move(next);
        mPending.pop_front();
        if (!mPending.empty()) mPending.front().armedAt = std::chrono::steady_clock::now();
        mLastHandled = modal;
        // Message boxes and input dialogs always compare their text, so an empty expected text
        // must match an empty one there.
        const bool textChecked = !expected.text.isEmpty() || qobject_cast<QMessageBox*>(modal) ||
                                 qobject_cast<QInputDialog*>(modal);
        if (title != expected.title || (textChecked && text != expected.text)) {
            mFailures.push_back("expected a dialog \"" + expected.title.toStdString() + "\" / \"" +
                                expected.text.toStdString() + "\", saw \"" +
                                title.toStdString() + "\" / \"" + text.toStdString() + "\"");
            // Rejecting returns control to the step blocked in the dialog's exec.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            else modal->close();
            return;
        }
        expected.action(modal);
        return;
    }
    // Example: a 100 ms deadline armed at t is dropped as missing at the first poll after t+100
    // ms, and the next entry is armed from then.
    if (std::chrono::steady_clock::now() - next.armedAt > next.deadline) {
        mFailures.push_back("no dialog \"" + next.title.toStdString() + "\" / \"" +
                            next.text.toStdString() + "\" appeared in time");
        mPending.pop_front();
        if (!mPending.empty()) mPending.front().armedAt = std::chrono::steady_clock::now();
    }
}

bool ModalDriver::Finish(std::chrono::milliseconds deadline) {
    // The result is not needed: whatever is still pending is reported just below.
    WaitUntil([this] { return mPending.empty(); }, deadline);
    for (auto& expected : mPending)
        mFailures.push_back("no dialog \"" + expected.title.toStdString() + "\" appeared");
    mPending.clear();
    // A dialog nobody expected is closed so the test can go on, and it fails the test.
    WaitUntil([] { return ActiveModalDialog() == nullptr; }, std::chrono::milliseconds(200));
    while (QWidget* modal = ActiveModalDialog()) {
        // The dialog last handled, already hidden but still reported as modal, ends the loop
        // rather than being counted as left open.
        if (modal == mLastHandled.data() && !modal->isVisible()) break;
        mFailures.push_back("a dialog was left open: \"" + modal->windowTitle().toStdString() +
                            "\" / \"" + DialogText(modal).toStdString() + "\"");
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
        QApplication::processEvents();
        // A dialog that stays the active modal widget after being closed stops the loop instead of
        // repeating forever.
        if (ActiveModalDialog() == modal) break;
    }
    for (const auto& failure : mFailures) ADD_FAILURE() << failure;
    const bool ok = mFailures.empty();
    // Cleared so that the same driver can serve another step.
    mFailures.clear();
    return ok;
}

ModalDriver::Action ModalDriver::Accept() {
    return [](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            // A message box's accept() is not one of its buttons: press the first
            // accepting button, as a user would.
            for (QAbstractButton* button : box->buttons()) {
                const auto role = box->buttonRole(button);
                if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                    button->click();
                    return;
                }
            }
            // Example: a box whose only button is Cancel gets that button pressed.
            if (!box->buttons().isEmpty()) box->buttons().first()->click();
            return;
        }
        if (auto* d = qobject_cast<QDialog*>(dialog)) d->accept();
    };
}

// A message box with no reject or no button falls through to QDialog::reject below.
ModalDriver::Action ModalDriver::Reject() {
    return [](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            for (QAbstractButton* button : box->buttons()) {
                const auto role = box->buttonRole(button);
                if (role == QMessageBox::RejectRole || role == QMessageBox::NoRole) {
                    button->click();
                    return;
                }
            }
        }
        if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
    };
}

// Only message boxes are searched. Any other dialog, or a box without that button, fails the test
// and is rejected so that the step can return.
ModalDriver::Action ModalDriver::ClickButton(int standardButton) {
    return [standardButton](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QAbstractButton* button =
            box ? box->button(static_cast<QMessageBox::StandardButton>(standardButton)) : nullptr;
        if (!button) {
            ADD_FAILURE() << "the dialog has no such button";
            if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
            return;
        }
        button->click();
    };
}

ModalDriver::Action ModalDriver::TypeAndAccept(const QString& text) {
    return [text](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        if (!input) {
            ADD_FAILURE() << "not an input dialog";
            if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
            return;
        }
        // The text is set before accepting, so QInputDialog::getText returns it with its ok flag
        // true.
        input->setTextValue(text);
        input->accept();
    };
}

ModalDriver::Action ModalDriver::ChooseFile(const QString& path) {
    return [path](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files) {
            ADD_FAILURE() << "not a file dialog";
            if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
            return;
        }
        files->selectFile(path);
        // The dialog's line edit holds what a user would type; accepting it is pressing
        // Open or Save.
        if (auto* edit = files->findChild<QLineEdit*>("fileNameEdit")) edit->setText(path);
        // Queued, so that a dialog the acceptance opens (the overwrite question) is
        // found by the next poll rather than blocking this one.
        QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
    };
}

}  // namespace tonvane::test
