// Entry point of the window tests: a widget application on the offscreen platform (unless
// the caller chose another, such as xcb under Xvfb for screenshots), the compiled-in
// resources, and a watchdog that turns a hang into a loud failure.

#include "GuiTestSupport.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Qt's offscreen platform keeps its screen objects until after the leak check at exit.
// Those allocations are Qt's own, made once per process; nothing of ours is hidden.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt's own file dialogs, never a desktop portal's, so the tests can drive them.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    tonvane::RegisterResources();
    // ctest sets the limit from the test's timeout (tests/gui/CMakeLists.txt); the default
    // is for a test binary started by hand.
    const char* limit = std::getenv("TONVANE_GUI_TEST_WATCHDOG_S");
    const int seconds = limit ? std::atoi(limit) : 100;
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "window test hung: no result after %d s\n", seconds);
        std::fflush(stderr);
        std::_Exit(3);
    }).detach();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    tonvane::test::DestroyMainWindow();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at the end needs the whole teardown: Qt and fontconfig free their
    // caches only then.
    return result;
#else
    // Qt's sound-server client, torn down with the program's statics, frees its connection
    // without its event loop's lock, and now and then that aborts the process after every
    // test has passed. The result is in: the process ends here.
    std::fflush(nullptr);
    std::_Exit(result);
#endif
}
