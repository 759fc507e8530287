// Tonvane's entry point: the splash plays while the settings are read on the start-up
// thread, then the configured main window takes over. Closing it ends the program.

#include "gui/startup/Startup.h"
#include "resources/Resources.h"

#include <QApplication>

int main(int argc, char** argv) {
    // On X, the window's painting reaches the server through a shared memory segment, and
    // before each paint into an area the server may still be reading, the program waits
    // for the server to answer. The play button repaints its frame 50 times a second, so
    // at rest that round trip was most of what the program spent; copying the few
    // kilobytes through the connection instead costs less. Set by the user, it stays.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    tonvane::RegisterResources();
    return tonvane::RunApplication(app);
}
