// The Save Logs buttons through the real save dialog: the bytes written, the overwrite
// question, cancelling, files that cannot be written (an older log survives them) and
// the empty cases.

#include "GuiTestSupport.h"

#include "gui/main/InputDevices.h"
#include "tests/service/JobFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>

#include <thread>

namespace tonvane::test {
namespace {

// The save dialog and its overwrite question share this title, so the driver tells them apart by
// their texts: the dialog is expected with an empty one, the question with its full wording.
const QString kSaveTitle = "Save As";

// Each test starts from a main window that already shows three Detected lines and one Encoding
// line, plus a scratch folder of its own where the saved files land.
class LogSavingTest : public ::testing::Test {
protected:
    // The folder is named after the running test, so the files of one test never meet those of
    // another.
    LogSavingTest() : mFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        // The lister is installed before the window is made, so the window sees no input devices;
        // TearDown puts back an empty function.
        SetInputDeviceLister([] { return QStringList{}; });
        mWindow = &MakeMainWindow();
        // The thread and the wait predicate capture a copy of the window pointer rather than the
        // fixture.
        MainWindow* w = mWindow;
        // Lines as a decode and an encode would report them, on a job thread.
        std::thread([w] {
            // The reports come from a thread other than the GUI thread, as a job would send them,
            // and show in the lists only once the event loop turns, hence the WaitUntil below. The
            // numbers 1000 and 30 end up as T = 1s and A = 30 in the saved line, and 7 as WM = 7.
            MainWindow::OnDecodingReport(w, EngineEventKind::Detection, "", 1000, 30, 7);
            // The sync event keeps its text and gets EE SYNC where a detection has A and T.
            MainWindow::OnDecodingReport(w, EngineEventKind::SyncLock, "\xc3\xa9v\xc3\xa9nement", 0, 1, 7);
            MainWindow::OnDecodingReport(w, EngineEventKind::Detection, "", 2500, 31, 7);
            MainWindow::OnEncodingReport(w, EngineEventKind::Detection, "Encoding of /tmp/\xc3\xa9t\xc3\xa9.wav", 0, 0, 0);
        }).join();
        // The sync event counts among the three Detected lines; the encoding report goes to its
        // own list.
        ASSERT_TRUE(WaitUntil([w] {
            return w->mListWidgetLeft->count() == 3 && w->mListWidgetEncoding->count() == 1;
        }));
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the window goes first, then the lister.
        DestroyMainWindow();
        SetInputDeviceLister({});
    }
    QString PathOf(const std::string& name) const {
        return QString::fromStdString(mFolder.PathOf(name));
    }
    // Chooses path in the save dialog (accepting is queued, so the overwrite question that
    // opens inside accept is seen by the driver's next step).
    ModalDriver& SaveAs(ModalDriver& driver, const QString& path) {
        return driver.Expect(kSaveTitle, "", ModalDriver::ChooseFile(path));
    }

    ScratchFolder mFolder;
    MainWindow* mWindow = nullptr;
};

// The saved file lists the cache in arrival order, while the list on screen shows it reversed.
TEST_F(LogSavingTest, ADetectedLogHoldsTheCachedLinesOldestFirst) {
    // A name outside ASCII checks that the chosen path reaches both the file and the message
    // unchanged.
    const QString path = PathOf("d\xc3\xa9tect\xc3\xa9s.txt");
    ModalDriver driver;
    // All expectations are queued before the click, because the dialogs are modal and open inside
    // click().
    SaveAs(driver, path).Expect("Writing is completed", "The cache is saved into " + path,
                                ModalDriver::Accept());
    mWindow->mLeftSaveButton->click();
    ASSERT_TRUE(driver.Finish());
    // Each saved Detected line keeps its trailing tab before the newline.
    EXPECT_EQ(FileContents(path.toStdString()),
              "A = 30\tT = 1s\tWM = 7\t\n"
              "\xc3\xa9v\xc3\xa9nement\tEE SYNC\tWM = 7\t\n"
              "A = 31\tT = 2.5s\tWM = 7\t\n");
    // The screen shows the newest on top.
    EXPECT_EQ(mWindow->mListWidgetLeft->item(0)->text(), "A = 31\tT = 2.5s\tWM = 7\t");
}

TEST_F(LogSavingTest, AnExistingFileIsReplacedAfterTheQuestion) {
    const QString path = PathOf("encoding.txt");
    {
        // The older content is longer than the new log, so a write that kept its tail would fail
        // the comparison below.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer log that must not survive\n");
    }
    ModalDriver driver;
    // There are three steps: choose the path, answer Yes to the replace question, then confirm the
    // completion message.
    SaveAs(driver, path)
        .Expect(kSaveTitle, "encoding.txt already exists.\nDo you want to replace it?",
                ModalDriver::ClickButton(QMessageBox::Yes))
        .Expect("Writing is completed", "The cache is saved into " + path, ModalDriver::Accept());
    mWindow->mEncodingSaveButton->click();
    ASSERT_TRUE(driver.Finish());
    // An Encoding line is saved with a space before the newline, where a Detected line has a tab.
    EXPECT_EQ(FileContents(path.toStdString()), "Encoding of /tmp/\xc3\xa9t\xc3\xa9.wav \n");
}

TEST_F(LogSavingTest, TheDialogOffersADatedNameAndCancellingWritesNothing) {
    QString offered;
    ModalDriver driver;
    // The handler reads the name the dialog offers from its name field and then rejects the
    // dialog, which is the same as Cancel.
    driver.Expect(kSaveTitle, "", [&offered](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        offered = files->findChild<QLineEdit*>("fileNameEdit")->text();
        files->reject();
    });
    mWindow->mLeftSaveButton->click();
    ASSERT_TRUE(driver.Finish());
    // The name must be detected- followed by a four-digit year, month and day, a T, then hour,
    // minute and second, all joined by dashes.
    EXPECT_TRUE(QRegularExpression(R"(^detected-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d$)").match(offered).hasMatch())
        << offered.toStdString();
    // After cancelling, the test folder has no file at all.
    EXPECT_TRUE(QDir(PathOf("")).entryList(QDir::Files).isEmpty());
}

// /dev/full exists, so the replace question comes first. Every write to it fails with ENOSPC, and
// the error message ends with that error's text.
TEST_F(LogSavingTest, AFileThatCannotBeWrittenIsNamedWithTheReason) {
    ModalDriver driver;
    SaveAs(driver, "/dev/full")
        .Expect(kSaveTitle, "full already exists.\nDo you want to replace it?",
                ModalDriver::ClickButton(QMessageBox::Yes))
        .Expect("Critical Error", "The cache could not be saved into /dev/full: No space left on device",
                ModalDriver::Accept());
    mWindow->mLeftSaveButton->click();
    EXPECT_TRUE(driver.Finish());
}

// A disk of its own, a small tmpfs mount (mounting needs root), filled up to the last
// page once the test has put its files on it.
class SmallDisk {
public:
    // The mount point is created first. mMounted holds whether mount exited with 0, so the
    // destructor unmounts only what was mounted and the test can skip when this fails.
    explicit SmallDisk(const QString& folder) : mFolder(folder) {
        QDir().mkpath(folder);
        mMounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder}) == 0;
    }
    ~SmallDisk() {
        if (mMounted) QProcess::execute("umount", {mFolder});
    }
    bool Mounted() const { return mMounted; }
    // The file is unbuffered, so each write reaches the disk at once and the first short write
    // stops the loop. That leaves less than one 4096-byte page free.
    void Fill() const {
        QFile filler(mFolder + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'f');
        while (filler.write(page) == page.size()) {}
    }

private:
    QString mFolder;
    bool mMounted = false;
};

// Two cases run on separate mounts: a target with an older log, and no target at all.
TEST_F(LogSavingTest, ASaveThatRunsOutOfSpaceLeavesTheTargetAsItWas) {
    struct Case {
        const char* name;
        const char* oldLog;  // null: no file at the target
    };
    for (const Case& c : {Case{"an older log", "an older log that must survive\n"},
                          Case{"no file yet", nullptr}}) {
        SCOPED_TRACE(c.name);
        const QString folder = PathOf(c.oldLog ? "old" : "new");
        SmallDisk disk(folder);
        // GTEST_SKIP returns from the whole test, so neither case runs without the mount.
        if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
        const QString path = folder + "/log.txt";
        if (c.oldLog) {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(c.oldLog);
        }
        // The disk is filled only after the older log is written, so that log fits and the save is
        // the write that runs out of space.
        disk.Fill();
        ModalDriver driver;
        SaveAs(driver, path);
        // The replace question appears only when the target already exists.
        if (c.oldLog)
            driver.Expect(kSaveTitle, "log.txt already exists.\nDo you want to replace it?",
                          ModalDriver::ClickButton(QMessageBox::Yes));
        driver.Expect("Critical Error",
                      "The cache could not be saved into " + path + ": No space left on device",
                      ModalDriver::Accept());
        mWindow->mLeftSaveButton->click();
        EXPECT_TRUE(driver.Finish());
        // Hidden files are listed too, so a temporary file left behind by the failed save would
        // show up among the joined names.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(' ').toStdString(),
                  c.oldLog ? "filler log.txt" : "filler");
        if (c.oldLog) {
            EXPECT_EQ(FileContents(path.toStdString()), c.oldLog);
        }
    }
}

TEST_F(LogSavingTest, AnEmptyCacheOrAClearedListHasNothingToSave) {
    // The Processing cache is empty; the Detected list is cleared while its cache is not.
    mWindow->mClearLeftCacheButton->click();
    // The Detected cache still holds its three lines after the list is cleared, yet saving reports
    // an empty cache.
    EXPECT_EQ(mWindow->mDetectedCache.size(), 3u);
    for (QPushButton* button : {mWindow->mRightSaveButton, mWindow->mLeftSaveButton}) {
        ModalDriver driver;
        driver.Expect("Critical Error", "Cache is empty", ModalDriver::Accept());
        button->click();
        EXPECT_TRUE(driver.Finish()) << button->objectName().toStdString();
    }
}

}  // namespace
}  // namespace tonvane::test
