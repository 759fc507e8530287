// The modal-dialog driver must itself catch a wrong dialog and a missing one, or every
// window test built on it could pass vacuously.

#include "GuiTestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QMessageBox>

namespace tonvane::test {
namespace {

TEST(ModalDriverTest, DrivesStackedDialogsInOrder) {
    ModalDriver driver;
    driver.Expect("Decode/Encode Key", "Enter a signature key:", ModalDriver::TypeAndAccept("77"))
        .Expect("Incorrect Value", "Incorrect Value", ModalDriver::Accept());
    bool ok = false;
    const QString typed = QInputDialog::getText(nullptr, "Decode/Encode Key",
                                                "Enter a signature key:", QLineEdit::Normal,
                                                "1", &ok);
    QMessageBox::critical(nullptr, "Incorrect Value", "Incorrect Value", QMessageBox::Ok);
    EXPECT_TRUE(driver.Finish());
    EXPECT_TRUE(ok);
    EXPECT_EQ(typed, "77");
}

TEST(ModalDriverTest, AnApplicationModalWindowIsNotADialog) {
    // The encoder and About windows are application-modal windows, not dialogs: a box
    // opened above one is driven, and the window itself is not "left open".
    QWidget window;
    window.setWindowModality(Qt::ApplicationModal);
    window.show();
    ModalDriver driver;
    driver.Expect("Critical Error", "Cache is empty", ModalDriver::Accept());
    QMessageBox::critical(&window, "Critical Error", "Cache is empty", QMessageBox::Ok);
    EXPECT_TRUE(driver.Finish());
    EXPECT_TRUE(window.isVisible());
}

TEST(ModalDriverTest, AWrongDialogFailsAndIsClosed) {
    EXPECT_NONFATAL_FAILURE(
        {
            ModalDriver driver;
            driver.Expect("Critical Error", "Cache is empty", ModalDriver::Accept());
            QMessageBox::critical(nullptr, "Critical Error", "Something else", QMessageBox::Ok);
            driver.Finish();
        },
        "Something else");
}

TEST(ModalDriverTest, AMissingDialogFailsAfterItsDeadline) {
    EXPECT_NONFATAL_FAILURE(
        {
            ModalDriver driver;
            driver.Expect("Abort Confirmation", "", ModalDriver::Accept(),
                          std::chrono::milliseconds(100));
            driver.Finish(std::chrono::milliseconds(500));
        },
        "Abort Confirmation");
}

TEST(MainWindowLifeTest, AnUnconfiguredWindowIsDestroyedCleanly) {
    auto* window = new MainWindow();
    EXPECT_FALSE(window->isVisible());
    delete window;
}

TEST(MainWindowLifeTest, AConfiguredWindowIsBuiltFromTheTestRecords) {
    CloudSettings cloud = TestCloudSettings();
    cloud.key = 4242;
    MainWindow& window = MakeMainWindow(cloud, TestUserInterface());
    EXPECT_EQ(window.GetCloudSettings().key, 4242u);
    EXPECT_TRUE(window.isVisible());
    DestroyMainWindow();
    EXPECT_EQ(CurrentMainWindow(), nullptr);
}

}  // namespace
}  // namespace tonvane::test
