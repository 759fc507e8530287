// The installed program from the outside: on a virtual X display, with a settings service
// that names it "CI-Title", its main window appears under that title, a screenshot of the
// screen is kept for a reviewer, and SIGTERM ends it promptly.

#include "SettingsServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <string>

namespace tonvane::test {
namespace {

const char kDocument[] = R"({
  "settings": {"defaults": {"key": 77, "payload": 8}},
  "theming": {"appTitle": "CI-Title", "showDetailsInTitleBar": false}
})";

// Runs a command to its end; returns its standard output.
QByteArray Output(const QString& program, const QStringList& args, const QString& display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// True when a client can connect to the display and read its root window.
bool AcceptsConnections(const QString& display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xwininfo", {"-root"});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An Xvfb server on a display number it chooses itself, started again once when the
// first does not come up or does not take connections.
class VirtualDisplay {
public:
    // False with what went wrong in error.
    bool Start(std::string& error) {
        for (int attempt = 1; attempt <= 2; ++attempt) {
            std::string problem;
            if (StartOnce(problem)) return true;
            error += (error.empty() ? "" : "; ") + ("attempt " + std::to_string(attempt) + ": ") + problem;
            Stop();
        }
        return false;
    }
    ~VirtualDisplay() { Stop(); }
    const QString& Name() const { return mName; }

private:
    // Generous deadlines: a loaded machine may keep Xvfb from a core for seconds.
    static constexpr int kStartMs = 30000;

    bool StartOnce(std::string& problem) {
        mXvfb.setProgram("Xvfb");
        mXvfb.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        mXvfb.start();
        if (!mXvfb.waitForStarted(kStartMs)) {
            problem = "Xvfb did not start: " + mXvfb.errorString().toStdString();
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (!mXvfb.canReadLine() && mXvfb.state() == QProcess::Running && clock.elapsed() < kStartMs)
            mXvfb.waitForReadyRead(200);
        const QByteArray number = mXvfb.readLine().trimmed();
        if (number.isEmpty()) {
            problem = "Xvfb gave no display number" + Ended();
            return false;
        }
        mName = ":" + QString::fromLatin1(number);
        while (!AcceptsConnections(mName)) {
            if (mXvfb.state() != QProcess::Running || clock.elapsed() >= kStartMs) {
                problem = "Xvfb named display " + mName.toStdString() +
                          " but it took no connection" + Ended();
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }
    // How Xvfb ended, or that it still runs, and what it wrote.
    std::string Ended() {
        std::string what = mXvfb.state() == QProcess::Running
                               ? " within " + std::to_string(kStartMs / 1000) + " s"
                               : " (Xvfb ended with status " + std::to_string(mXvfb.exitCode()) + ")";
        const QByteArray said = mXvfb.readAllStandardError().trimmed();
        if (!said.isEmpty()) what += "; Xvfb wrote: " + said.toStdString();
        return what;
    }
    void Stop() {
        if (mXvfb.state() == QProcess::NotRunning) return;
        mXvfb.terminate();
        if (!mXvfb.waitForFinished(3000)) mXvfb.kill();
        mXvfb.waitForFinished(1000);
    }

    QProcess mXvfb;
    QString mName;
};

TEST(BinaryTest, StartsOnAnXDisplayTitledByTheServiceAndEndsOnSigterm) {
    SettingsServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    server.Put("settings.json", kDocument);
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(error)) << error;

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display.Name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TONVANE_SETTINGS_URL", QString::fromStdString(server.Url("settings.json")));
    env.insert("TONVANE_SETTINGS_CA", QString::fromStdString(server.CaFile()));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(TONVANE_BINARY, QStringList());
    ASSERT_TRUE(app.waitForStarted(5000));

    bool found = false;
    QElapsedTimer clock;
    clock.start();
    while (!found && clock.elapsed() < 40000 && app.state() == QProcess::Running) {
        found = Output("xwininfo", {"-root", "-tree"}, display.Name()).contains("\"CI-Title\"");
        if (!found) QThread::msleep(200);
    }
    ASSERT_TRUE(found) << (app.state() == QProcess::Running
                               ? "no window titled CI-Title within 40 s"
                               : "the program ended with status " + std::to_string(app.exitCode()) +
                                     " before a window titled CI-Title appeared on " +
                                     display.Name().toStdString());

    QThread::msleep(500);  // the first paint
    const QString shot = QDir(TONVANE_ARTEFACT_DIR).filePath("tonvane-on-xvfb.png");
    QDir().mkpath(TONVANE_ARTEFACT_DIR);
    Output("import", {"-window", "root", shot}, display.Name());
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(1280, 800)) << "screenshot " << shot.toStdString();

    app.terminate();  // SIGTERM
    EXPECT_TRUE(app.waitForFinished(5000)) << "still running 5 s after SIGTERM";
    if (app.state() != QProcess::NotRunning) {
        app.kill();
        app.waitForFinished(2000);
    }
}

}  // namespace
}  // namespace tonvane::test
