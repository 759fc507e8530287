#pragma once
// Shared pieces of the window tests: records made in the test, the one configured main
// window of a test process, a driver for modal dialogs, and waiting with a deadline while
// the event loop runs.

#include "gui/UserInterface.h"
#include "gui/main/MainWindow.h"
#include "service/settings/CloudSettings.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QListWidget;
class QTimer;

namespace tonvane::test {

// A settings record and a display profile as a settings document could give them; no
// network is involved. Tests change fields before they configure the window.
CloudSettings TestCloudSettings();
UserInterface TestUserInterface();

// Builds and configures the process's main window from the two records. Each test
// process holds at most one: a second call with a window alive fails the test. The window
// is destroyed by DestroyMainWindow or at the end of the process's main.
MainWindow& MakeMainWindow(const CloudSettings& cloud = TestCloudSettings(),
                           const UserInterface& ui = TestUserInterface(), bool show = true);
MainWindow* CurrentMainWindow();
void DestroyMainWindow();

// Runs the event loop until done() is true or the deadline passes; returns done().
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Runs the event loop for a while (for "nothing happens" checks only).
void ProcessEventsFor(std::chrono::milliseconds duration);

// Drives modal dialogs (QDialog and its kinds; an application-modal window is not one). Arm it with the dialogs a step will open, in the order they will
// open, then trigger the step (which may block in the dialog's own event loop). Each
// expected dialog is found through QApplication::activeModalWidget(), its title and text
// are checked exactly, then its action runs (type, click, accept...). A dialog that does
// not appear before its deadline, or that shows other texts, is a test failure; a wrong
// dialog is closed so that the step can return. Check Finish() after the step.
class ModalDriver {
public:
    using Action = std::function<void(QWidget* dialog)>;

    ModalDriver();
    ~ModalDriver();

    // Expects a dialog with this window title and text (QMessageBox::text(),
    // QInputDialog::labelText(); an empty text is not checked for other dialogs).
    ModalDriver& Expect(const QString& title, const QString& text, Action action,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

    // Every expected dialog was seen with its texts; no dialog is left open. Reports the
    // differences through gtest and returns whether everything matched.
    bool Finish(std::chrono::milliseconds deadline = std::chrono::seconds(10));

    // Common actions.
    static Action Accept();                       // QDialog::accept (OK / Yes / default)
    static Action Reject();                       // QDialog::reject (Cancel / No / Escape)
    static Action ClickButton(int standardButton);  // a QMessageBox::StandardButton
    static Action TypeAndAccept(const QString& text);  // QInputDialog text, then OK
    static Action ChooseFile(const QString& path);     // QFileDialog: select path, accept

private:
    struct Expectation {
        QString title;
        QString text;
        Action action;
        std::chrono::milliseconds deadline;
        std::chrono::steady_clock::time_point armedAt;
        bool started = false;
    };
    void Poll();

    std::deque<Expectation> mPending;
    std::vector<std::string> mFailures;
    // Guarded: a later dialog may be allocated where a deleted one was.
    QPointer<QWidget> mLastHandled;
    std::unique_ptr<QTimer> mTimer;
};

// The texts a dialog shows, for checks and failure messages.
QString DialogText(QWidget* dialog);

// The lines of a list, top row first.
std::vector<std::string> ListLines(const QListWidget* list);

}  // namespace tonvane::test
