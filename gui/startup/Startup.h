#pragma once
// Start-up: the thread that reads the settings while the splash plays, and the hand-over
// from the splash to the configured main window. main() runs these; tests run them too.

#include "gui/UserInterface.h"
#include "service/settings/CloudSettings.h"
#include "service/settings/SettingsSource.h"

#include <functional>
#include <string>

class QApplication;

namespace tonvane {

class MainWindow;
class SplashWindow;

// The program after its QApplication exists: builds the controller, the hidden main window
// and the splash, starts the start-up, runs the event loop and returns its result. On the
// way out the splash goes first, then the main window (which stops its job and animation);
// the caller's application object goes last.
int RunApplication(QApplication& app);

// Connects the splash's ReadyToClose to the hand-over and starts the start-up thread. The
// connection exists before the thread does, so it is in place whenever the splash ends.
void StartStartup(SplashWindow& splash, MainWindow& mainWindow);

// What a start-up found out about the configured settings document.
struct SettingsVerdict {
    std::string url;      // the configured address; empty when none is configured
    std::string refusal;  // why its document was refused, as standard error says it; empty
                          // when the document was taken
    std::string schemeNotice;  // what one scheme's jobs cannot use in a taken document, as
                               // standard error says it; empty when both can
};

// The two records a start-up configures the main window with, and where they came from.
struct StartupRecords {
    CloudSettings settings;
    UserInterface profile;
    SettingsVerdict verdict;
};

// Both records from one text of the settings document that source names, fetched once.
// When no document came, or the settings reader refuses it (not JSON, not an object with
// a "settings" object holding "defaults", a member of the wrong type in "settings", a number
// that does not fit), both records are those of the built-in document and one line on
// standard error says why. A mistake inside "theming" costs only the value it names, which
// keeps its default; the document's settings are used and one line names the member. One
// line also says what a taken document leaves at 0, and one what one scheme's jobs cannot
// use in it (the verdict keeps that line for the window). With no address the built-in
// document gives both without a word.
StartupRecords ReadStartupRecords(const SettingsSource& source);

// Body of the start-up thread: reads both records from the document the environment
// names, then marks start-up ready.
void LoadStartupSettings(SplashWindow* splash, MainWindow* mainWindow);

// Runs when the splash is ready to close: as soon as start-up is ready (at once, or on a
// 5 ms poll that keeps the event loop running), closes the splash, configures the main
// window with the two records and shows it. Only the first call does anything. When an
// address is configured and its document was refused, or it holds settings one scheme's
// jobs cannot use, or its payload is a size the payload menus do not offer, a message box
// over the shown window ("A problem with the settings") says so in the words of the lines
// on standard error; it does not wait for an answer.
void OnSplashReadyToClose(MainWindow* mainWindow, SplashWindow* splash);

// True once both start-up records hold their final values.
bool IsStartupReady();

// Runs body on a detached thread. A thread that cannot be started, or an exception out of
// body, ends the program with one line on standard error naming what, and exit code 1.
void StartDetachedThread(const char* what, std::function<void()> body);

// Writes "tonvane: <line>" to standard error and ends the process at once with exit code 1.
[[noreturn]] void EndProgram(const std::string& line);

}  // namespace tonvane
