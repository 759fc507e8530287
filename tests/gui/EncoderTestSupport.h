#pragma once
// Helpers of the encoder window tests: the window opened as the main window opens it, its
// tabs, menu settings picked as a user picks them, drops sent as real drag-and-drop
// events, and a recorder of the message boxes a step shows.

#include "gui/encoder/EncoderWindow.h"
#include "gui/encoder/InputOutputWidget.h"
#include "gui/main/MainWindow.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>
#include <vector>

class QMimeData;
class QTabWidget;

namespace tonvane::test {

// The main window's encoder window (one is made on it while the main window makes none),
// reset for the layout and shown; for real time, once its devices are listed.
EncoderWindow& OpenEncoder(MainWindow& main, EncoderType type);
QTabWidget* Tabs(EncoderWindow& window);
InputOutputWidget* Tab(EncoderWindow& window, int index);

// Picks the encoder payload, code base and scheme in the menus. False when the main
// window's getters do not give them back (the menus are not wired to the getters).
bool PickEncoderMenus(MainWindow& main, int payload, int base, int scheme);

QMimeData* UrlMime(const QList<QUrl>& urls);
QMimeData* TextMime(const QString& text);
// Sends a drag-enter, then (if the enter was accepted) a drop that proposes a move. The
// result is the action the target reported, or IgnoreAction for a refused drop; entered,
// when given, tells whether the target accepted the drag-enter.
Qt::DropAction SendDrop(QWidget* target, QMimeData* mime, bool* entered = nullptr);

// Records every message box shown while it lives and presses its OK button.
class BoxRecorder {
public:
    using Box = std::pair<QString, QString>;  // title, text
    BoxRecorder();
    ~BoxRecorder();
    // Runs the event loop a little so that queued boxes appear, then the boxes seen.
    std::vector<Box> Boxes();
    // The boxes seen so far, without running the event loop.
    std::size_t Seen() const { return mBoxes.size(); }

private:
    std::vector<Box> mBoxes;
    std::unique_ptr<QTimer> mTimer;
};

}  // namespace tonvane::test
