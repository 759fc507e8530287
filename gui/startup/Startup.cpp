#include "gui/startup/Startup.h"

#include "gui/encoder/FieldValidators.h"
#include "gui/main/MainWindow.h"
#include "gui/startup/SplashWindow.h"
#include "service/controller/ProcessingController.h"
#include "service/settings/FetchCloudSettings.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

SettingsVerdict& StartupVerdict() {
    static SettingsVerdict startupVerdict;
    return startupVerdict;
}

std::atomic<bool> startupReady{false};

// How often the GUI thread looks at startupReady while the fetch runs.
constexpr int kReadyPollMs = 5;

// Both records from one document text; false, with the reason, when either reader
// refuses it. notices gets what is amiss in a document that is taken, schemeNotice what
// one scheme's jobs cannot use in it.
bool ReadBoth(const std::string& document, StartupRecords& records, std::string& problem,
              std::vector<std::string>& notices, std::string& schemeNotice) {
    std::string notice;
    if (!ParseCloudSettings(document, records.settings, &problem, &notice, &schemeNotice))
        return false;
    if (!notice.empty()) notices.push_back(notice);
    QString profileProblem;
    std::vector<std::string> mistakes;
    if (ParseUserInterface(QByteArray::fromStdString(document), records.profile,
                           &profileProblem, &mistakes)) {
        notices.insert(notices.end(), mistakes.begin(), mistakes.end());
        return true;
    }
    problem = profileProblem.toStdString();
    return false;
}

// Opens the box without waiting for the answer: the window stays live behind it.
void ShowSettingsProblem(MainWindow* mainWindow, const QString& sentence) {
    auto* box = new QMessageBox(QMessageBox::Critical, ProblemTitle(QStringLiteral("settings")),
                                sentence, QMessageBox::Ok, mainWindow);
    box->setTextFormat(Qt::PlainText);  // the address and the reason are not markup
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Someone started from a desktop menu never sees standard error, so what would change the
// settings they work with is also said in the window, once it is shown: a refused document
// (the built-in key and codes are in force), settings one scheme's jobs cannot use, or a
// payload the menus cannot take up.
void TellAboutTheSettings(MainWindow* mainWindow, const SettingsVerdict& verdict) {
    if (verdict.url.empty()) return;
    std::vector<std::string> texts;
    if (!verdict.refusal.empty()) {
        texts.push_back(verdict.refusal);
    } else {
        if (!verdict.schemeNotice.empty()) texts.push_back(verdict.schemeNotice);
        const std::string notice = mainWindow->UnofferedPayloadNotice();
        if (!notice.empty()) {
            texts.push_back(SettingsDocumentNoticeText(verdict.url, notice));
            ReportSettingsDocument(texts.back());
        }
    }
    if (texts.empty()) return;
    QString sentence;
    for (const std::string& text : texts) {
        QString one = QString::fromStdString(text);
        one[0] = one[0].toUpper();
        sentence += (sentence.isEmpty() ? QString() : QStringLiteral("\n")) + one + QLatin1Char('.');
    }
    // Queued, so the box opens over the window once the window is up.
    QMetaObject::invokeMethod(
        mainWindow, [mainWindow, sentence] { ShowSettingsProblem(mainWindow, sentence); },
        Qt::QueuedConnection);
}

void HandOver(MainWindow* mainWindow, const QPointer<SplashWindow>& splash) {
    if (splash) {
        splash->close();
    }
    mainWindow->ConfigureWindow(StartupSettings(), StartupProfile());
    mainWindow->show();
    TellAboutTheSettings(mainWindow, StartupVerdict());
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
    StartupRecords records;
    records.verdict.url = source.url;
    if (!source.url.empty()) {
        std::string document;
        std::string problem;
        std::vector<std::string> notices;
        std::string schemeNotice;
        if (FetchSettingsDocument(source, document, problem) &&
            ReadBoth(document, records, problem, notices, schemeNotice)) {
            for (const std::string& notice : notices)
                ReportSettingsDocument(SettingsDocumentNoticeText(source.url, notice));
            if (!schemeNotice.empty()) {
                records.verdict.schemeNotice = SettingsDocumentNoticeText(source.url, schemeNotice);
                ReportSettingsDocument(records.verdict.schemeNotice);
            }
            return records;
        }
        records.verdict.refusal = RefusedSettingsDocumentText(source.url, problem);
        ReportSettingsDocument(records.verdict.refusal);
    }
    records.settings = BuiltInCloudSettings();
    records.profile = BuiltInUserInterface();
    return records;
}

void LoadStartupSettings(SplashWindow* /*splash*/, MainWindow* /*mainWindow*/) {
    CloudSettings& settings = StartupSettings();
    UserInterface& profile = StartupProfile();
    StartupRecords records = ReadStartupRecords(SettingsSourceFromEnvironment());
    settings = std::move(records.settings);
    profile = std::move(records.profile);
    StartupVerdict() = std::move(records.verdict);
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
