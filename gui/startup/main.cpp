// Tonvane's entry point: the splash plays while the settings are read on the start-up
// thread, then the configured main window takes over. Closing it ends the program.

#include "gui/startup/Startup.h"
#include "resources/Resources.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tonvane::RegisterResources();
    return tonvane::RunApplication(app);
}
