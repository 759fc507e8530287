// The About window shows the main window's profile through its templates, the fixed
// version and the year it was built in; it is modal, and closing it leaves the program.

#include "GuiTestSupport.h"
#include "gui/about/AboutWindow.h"
#include "gui/encoder/EncoderWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>

#include <ostream>
#include <string>

namespace tonvane::test {
namespace {

using namespace std::chrono_literals;

// Returns a marker naming the label when no child has that object name, so a missing label fails
// the comparison with a readable text instead of dereferencing null.
QString LabelText(const QWidget& window, const char* name) {
    const auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no label %1>").arg(name);
}

struct AboutCase {
    const char* name;
    std::string title, about, about1, about2, rights;
    QString expectedTitle, expectedHeader, expectedHolder;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const AboutCase& c, std::ostream* os) { *os << c.name; }

class AboutWindowTest : public ::testing::TestWithParam<AboutCase> {};

TEST_P(AboutWindowTest, ShowsTheProfileTheVersionAndTheYear) {
    const AboutCase& c = GetParam();
    UserInterface profile;
    profile.appTitle = c.title;
    profile.about = c.about;
    profile.about1 = c.about1;
    profile.about2 = c.about2;
    profile.rights = c.rights;
    MainWindow& main = MakeMainWindow(TestCloudSettings(), profile);
    const QString year = QString::number(QDate::currentDate().year());

    // One window is reused for both rounds, so the second round checks that showing it again
    // rebuilds the same texts.
    AboutWindow about(&main);
    for (int round = 0; round < 2; ++round) {  // a second opening shows the same texts
        SCOPED_TRACE(round == 0 ? "first opening" : "second opening");
        about.ShowAbout();
        EXPECT_EQ(about.windowTitle(), c.expectedTitle);
        EXPECT_EQ(LabelText(about, "mHeader"), c.expectedHeader);
        EXPECT_EQ(LabelText(about, "mAbout"), QString::fromUtf8(c.about.c_str()));
        EXPECT_EQ(LabelText(about, "mAbout1"), QString::fromUtf8(c.about1.c_str()));
        EXPECT_EQ(LabelText(about, "mAbout2"), QString::fromUtf8(c.about2.c_str()));
        EXPECT_EQ(LabelText(about, "mVersion"), "Version 2.2.16");
        // The year and the holder are filled in one arg call, so a "%1" inside the holder (the
        // Placeholders case) stays as typed instead of being substituted again.
        EXPECT_EQ(LabelText(about, "mFooter"),
                  QString::fromUtf8("Copyright © 2021–%1 %2. All rights reserved.")
                      .arg(year, c.expectedHolder));
        about.close();
    }
}

// The name callback gives each instance its case's name, for example
// Profiles/AboutWindowTest.Placeholders/… In the Empty case the title is "About " with its
// trailing space, since the profile's title follows that prefix.
INSTANTIATE_TEST_SUITE_P(
    Profiles, AboutWindowTest,
    ::testing::Values(
        AboutCase{"Empty", "", "", "", "", "", "About ", "", ""},
        // Placeholders inside the profile's texts are shown as typed.
        AboutCase{"Placeholders", "App%1", "Uses %1 and %2", "%0", "50%", "Holder %1",
                  "About App%1", "App%1", "Holder %1"},
        AboutCase{"NonAscii", "Tönvåne – Ωmega", "Détection ✓", "日本語のテキスト", "Ünïcödé",
                  "Société Générale d'Écoute", QString::fromUtf8("About Tönvåne – Ωmega"),
                  QString::fromUtf8("Tönvåne – Ωmega"),
                  QString::fromUtf8("Société Générale d'Écoute")}),
    [](const ::testing::TestParamInfo<AboutCase>& info) { return info.param.name; });

TEST(AboutWindowLifeTest, IsAFixedSizeApplicationModalWindowWithTheLogo) {
    MainWindow& main = MakeMainWindow();
    AboutWindow about(&main);
    EXPECT_TRUE(about.isWindow());
    EXPECT_EQ(about.minimumSize(), QSize(625, 275));
    EXPECT_EQ(about.maximumSize(), QSize(625, 275));
    const auto* logo = about.findChild<QLabel*>("mLogo");
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());

    about.ShowAbout();
    // Showing is asynchronous, so the test waits up to two seconds for the window to become
    // visible before it checks modality.
    ASSERT_TRUE(WaitUntil([&] { return about.isVisible(); }, 2s));
    EXPECT_EQ(about.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), &about);
    about.close();
    // Closing ends the modal state only once events run, hence the wait.
    EXPECT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }, 2s));
}

// Only the main window counts for "last window closed": the About and encoder windows
// are its children. Qt tells the last window only inside QApplication::exec(), so the
// steps run there.
TEST(AboutWindowLifeTest, ClosingTheAboutOrEncoderWindowLeavesTheProgramRunning) {
    // An exit code other than 0 that only the five-second fallback timer returns, so a result of 0
    // shows that closing the main window ended exec.
    constexpr int kStillRunning = 99;
    MainWindow& main = MakeMainWindow();
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    AboutWindow about(&main);
    EncoderWindow encoder(&main);
    int closedEarly = -1;

    // Each step is a nested single-shot timer, so every show and close happens inside exec with
    // time between them for Qt to process the window changes.
    QTimer::singleShot(0, [&] {
        about.ShowAbout();
        QTimer::singleShot(100, [&] {
            about.close();
            encoder.show();
            QTimer::singleShot(100, [&] {
                encoder.close();
                QTimer::singleShot(200, [&] {
                    // Taken before the main window closes, this count must still be 0 after the
                    // About and encoder windows have closed.
                    closedEarly = lastClosed.count();
                    // With the About window open, closing the main window is the end.
                    about.ShowAbout();
                    QTimer::singleShot(100, [&] { main.close(); });
                });
            });
        });
    });
    // Ends the event loop if closing the main window did not, so the test cannot hang.
    QTimer::singleShot(5000, [] { QApplication::exit(kStillRunning); });
    const int result = QApplication::exec();

    EXPECT_EQ(closedEarly, 0);
    EXPECT_EQ(result, 0) << "the program did not end when the main window closed";
    EXPECT_GE(lastClosed.count(), 1);
}

}  // namespace
}  // namespace tonvane::test
