#include "gui/startup/Startup.h"

#include "gui/main/MainWindow.h"
#include "gui/startup/SplashWindow.h"
#include "service/controller/ProcessingController.h"
#include "service/settings/FetchCloudSettings.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace tonvane {

namespace {

// Written only by the start-up thread before it sets startupReady; read by the GUI thread
// only after it has seen startupReady true.
CloudSettings& StartupSettings() {
    static CloudSettings startupSettings;
    return startupSettings;
}

UserInterface& StartupProfile() {
    static UserInterface startupProfile;
    return startupProfile;
}

std::atomic<bool> startupReady{false};

// How often the GUI thread looks at startupReady while the fetch runs.
constexpr int kReadyPollMs = 5;

// Both records from one document text; false, with the reason, when either reader
// refuses it.
bool ReadBoth(const std::string& document, StartupRecords& records, std::string& problem,
              std::string& notice) {
    if (!ParseCloudSettings(document, records.settings, &problem, &notice)) return false;
    QString profileProblem;
    if (ParseUserInterface(QByteArray::fromStdString(document), records.profile,
                           &profileProblem))
        return true;
    problem = profileProblem.toStdString();
    return false;
}

void HandOver(MainWindow* mainWindow, const QPointer<SplashWindow>& splash) {
    if (splash) {
        splash->close();
    }
    mainWindow->ConfigureWindow(StartupSettings(), StartupProfile());
    mainWindow->show();
}

}  // namespace

int RunApplication(QApplication& app) {
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/app.ico")));
    // The controller is built here, on the GUI thread, before any window exists.
    (void)ProcessingController::Instance().GetState();

    MainWindow mainWindow;
    SplashWindow splash;
    splash.show();
    StartStartup(splash, mainWindow);
    return app.exec();
}

void StartStartup(SplashWindow& splash, MainWindow& mainWindow) {
    SplashWindow* splashPointer = &splash;
    MainWindow* mainPointer = &mainWindow;
    QObject::connect(
        splashPointer, &SplashWindow::ReadyToClose, splashPointer,
        [mainPointer, splashPointer] { OnSplashReadyToClose(mainPointer, splashPointer); },
        Qt::DirectConnection);
    StartDetachedThread("start-up", [splashPointer, mainPointer] {
        LoadStartupSettings(splashPointer, mainPointer);
    });
}

StartupRecords ReadStartupRecords(const SettingsSource& source) {
    if (!source.url.empty()) {
        StartupRecords records;
        std::string document;
        std::string problem;
        std::string notice;
        if (FetchSettingsDocument(source, document, problem) &&
            ReadBoth(document, records, problem, notice)) {
            if (!notice.empty()) ReportSettingsDocumentNotice(source.url, notice);
            return records;
        }
        ReportRefusedSettingsDocument(source.url, problem);
    }
    return {BuiltInCloudSettings(), BuiltInUserInterface()};
}

void LoadStartupSettings(SplashWindow* /*splash*/, MainWindow* /*mainWindow*/) {
    CloudSettings& settings = StartupSettings();
    UserInterface& profile = StartupProfile();
    StartupRecords records = ReadStartupRecords(SettingsSourceFromEnvironment());
    settings = std::move(records.settings);
    profile = std::move(records.profile);
    startupReady.store(true);
}

void OnSplashReadyToClose(MainWindow* mainWindow, SplashWindow* splash) {
    // A second configuration would replace a running animation thread, which ends the
    // program; the hand-over happens once.
    static bool handedOver = false;
    if (handedOver) {
        return;
    }
    handedOver = true;

    const QPointer<SplashWindow> guardedSplash(splash);
    if (startupReady.load()) {
        HandOver(mainWindow, guardedSplash);
        return;
    }
    // The fetch is still running: poll without blocking, so the splash keeps painting
    // (frozen on its last frame) and the window system sees a live program.
    auto* poll = new QTimer(mainWindow);
    poll->setInterval(kReadyPollMs);
    QObject::connect(poll, &QTimer::timeout, mainWindow, [poll, mainWindow, guardedSplash] {
        if (!startupReady.load()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        HandOver(mainWindow, guardedSplash);
    });
    poll->start();
}

bool IsStartupReady() { return startupReady.load(); }

void StartDetachedThread(const char* what, std::function<void()> body) {
    const std::string name(what);
    try {
        std::thread([name, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                EndProgram("the " + name + " thread failed: " + e.what());
            } catch (...) {
                EndProgram("the " + name + " thread failed");
            }
        }).detach();
    } catch (const std::system_error& e) {
        EndProgram("cannot start the " + name + " thread: " + e.what());
    }
}

void EndProgram(const std::string& line) {
    std::fprintf(stderr, "tonvane: %s\n", line.c_str());
    std::fflush(stderr);
    // Other threads may still be running: leave without running static destructors.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace tonvane
