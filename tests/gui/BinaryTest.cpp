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

class VirtualDisplay {
public:
    bool Start() {
        mXvfb.setProgram("Xvfb");
        mXvfb.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        mXvfb.start();
        if (!mXvfb.waitForStarted(5000)) return false;
        QElapsedTimer clock;
        clock.start();
        while (!mXvfb.canReadLine() && clock.elapsed() < 10000) mXvfb.waitForReadyRead(200);
        const QByteArray number = mXvfb.readLine().trimmed();
        if (number.isEmpty()) return false;
        mName = ":" + QString::fromLatin1(number);
        return true;
    }
    ~VirtualDisplay() {
        mXvfb.terminate();
        if (!mXvfb.waitForFinished(3000)) mXvfb.kill();
        mXvfb.waitForFinished(1000);
    }
    const QString& Name() const { return mName; }

private:
    QProcess mXvfb;
    QString mName;
};

TEST(BinaryTest, StartsOnAnXDisplayTitledByTheServiceAndEndsOnSigterm) {
    SettingsServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    server.Put("settings.json", kDocument);
    VirtualDisplay display;
    ASSERT_TRUE(display.Start()) << "Xvfb did not start";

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
    while (!found && clock.elapsed() < 20000 && app.state() == QProcess::Running) {
        found = Output("xwininfo", {"-root", "-tree"}, display.Name()).contains("\"CI-Title\"");
        if (!found) QThread::msleep(200);
    }
    ASSERT_TRUE(found) << "no window titled CI-Title within 20 s";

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
