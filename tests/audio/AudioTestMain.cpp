// Entry point of the sound device tests: a Qt application object for the device
// classes, and a watchdog that turns a hang into a loud failure.

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
    // Playing and recording run in real time. Like the sound server, which gives itself a
    // nice level of -11, the tests' threads (all made after this, so all of them) go
    // before the machine's other work where the system allows it: on a busy machine a
    // player kept from the processor for longer than its device buffer lasts loses sound.
    setpriority(PRIO_PROCESS, 0, -11);
#ifdef TONVANE_WITHOUT_SOUND_SERVER
    // A machine with no sound server: point the client at a socket that does not exist
    // and forbid it to start a server of its own.
    QTemporaryDir scratch;
    const std::string folder = scratch.path().toStdString();
    std::ofstream(folder + "/client.conf") << "autospawn = no\n";
    setenv("PULSE_SERVER", ("unix:" + folder + "/no-such-socket").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (folder + "/client.conf").c_str(), 1);
#endif
#ifdef TONVANE_ALSA_TEST_DEVICE
    // ALSA's own configuration with one device more, which ALSA's null plug-in plays to
    // and records from: a device that Qt's ALSA plug-in opens, standing in for hardware.
    QTemporaryDir alsaFolder;
    const std::string alsaConfig = alsaFolder.path().toStdString() + "/alsa.conf";
    std::ofstream(alsaConfig) << "</usr/share/alsa/alsa.conf>\n"
                                 "pcm." TONVANE_ALSA_TEST_DEVICE " {\n"
                                 "  type null\n"
                                 "  hint { show on description \"Tonvane test device\" }\n"
                                 "}\n";
    setenv("ALSA_CONFIG_PATH", alsaConfig.c_str(), 1);
#endif
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication app(argc, argv);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(90));
        std::fprintf(stderr, "sound device test hung: no result after 90 s\n");
        std::fflush(stderr);
        std::_Exit(3);
    }).detach();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifndef TONVANE_WITHOUT_SOUND_SERVER
    // A capture or playback the tests ended just now may still be closing in the server.
    // A listing of the tests (the build's discovery, with no server) opened nothing.
    if (!::testing::GTEST_FLAG(list_tests)) {
        const ::testing::AssertionResult released = tonvane::test::WaitUntilStreamsReleased();
        if (!released) std::fprintf(stderr, "at exit: %s\n", released.message());
    }
#endif
    return result;
}
