// The play button: its style sheet after start-up, the frame set that follows the
// running state, and presses that start and stop live decoding.

#include "GuiTestSupport.h"

#include "gui/main/InputDevices.h"
#include "service/controller/ProcessingController.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QTest>

namespace tonvane::test {
namespace {

// The form's sheet of the button, as the window's form holds it.
const QString kFormSheet =
    "QToolButton\n{\n    background-color: white;\n    border: 2px solid gray;\n    color: black;\n"
    "    border-radius: 77px;\n}\n\nQToolButton:hover\n{\n\tborder: 2px solid  rgb(0, 120, 215);\n}"
    "\n\nQToolButton:pressed\n{\n\tborder: 2px solid blue;\n}";

class PlayButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetInputDeviceLister([] { return QStringList{"tonvane_in"}; });
        mWindow = &MakeMainWindow();
    }
    void TearDown() override {
        DestroyMainWindow();
        ProcessingController::Instance().StopProcessing();
        SetInputDeviceLister({});
    }
    // Frames told apart by one colour each: the red channel counts the idle frames, the
    // green channel the running ones.
    void UseColouredFrames() {
        mWindow->mLowFrames.clear();
        mWindow->mHighFrames.clear();
        for (int i = 0; i < 132; ++i) {
            mWindow->mLowFrames.emplace_back(8, 8);
            mWindow->mLowFrames.back().fill(QColor(i, 0, 0));
            mWindow->mHighFrames.emplace_back(8, 8);
            mWindow->mHighFrames.back().fill(QColor(0, i, 255));
        }
    }
    // The set (0 idle, 1 running) and index of the frame the icon shows now.
    std::pair<int, int> ShownFrame() const {
        const QColor c = mWindow->mPlay->icon().pixmap(8, 8).toImage().pixelColor(4, 4);
        return c.blue() == 255 ? std::make_pair(1, c.green()) : std::make_pair(0, c.red());
    }
    bool Shows(int set) {
        return WaitUntil([&] { return ShownFrame().first == set; }, std::chrono::seconds(5));
    }

    MainWindow* mWindow = nullptr;
};

TEST_F(PlayButtonTest, TheStyleSheetGetsItsLightGrayBackgroundAndKeepsEverythingElse) {
    QString expected = kFormSheet;
    expected.replace("background-color: white;", "background-color: rgb(245, 245, 245);");
    EXPECT_TRUE(WaitUntil([&] { return mWindow->mPlay->styleSheet() == expected; }))
        << mWindow->mPlay->styleSheet().toStdString();
}

TEST_F(PlayButtonTest, PressesFiftyMillisecondsApartAreBothTaken) {
    ProcessEventsFor(std::chrono::milliseconds(20));
    QTest::mouseClick(mWindow->mPlay, Qt::LeftButton);
    EXPECT_TRUE(ProcessingController::Instance().IsRunning());
    EXPECT_EQ(mWindow->mPlayLabel->text(), "Click to Stop");
    ProcessEventsFor(std::chrono::milliseconds(50));
    QTest::mouseClick(mWindow->mPlay, Qt::LeftButton);
    EXPECT_FALSE(ProcessingController::Instance().IsRunning());
    EXPECT_EQ(mWindow->mPlayLabel->text(), "Click to Start");
}

TEST_F(PlayButtonTest, TheFramesFollowTheRunningState) {
    UseColouredFrames();
    ASSERT_TRUE(Shows(0));
    ProcessEventsFor(std::chrono::milliseconds(20));
    QTest::mouseClick(mWindow->mPlay, Qt::LeftButton);
    ASSERT_TRUE(mWindow->mRunning.load());
    // From the next step on, the running set, continuing from the frame index.
    const int idleFrame = ShownFrame().second;
    ASSERT_TRUE(Shows(1));
    const int runningFrame = ShownFrame().second;
    // A slow event loop (the sanitizer build on a busy machine) may run a few steps before
    // the check; a restart of the cycle would land far from the idle frame.
    const int stepsOn = (runningFrame - idleFrame + 132) % 132;
    EXPECT_GE(stepsOn, 1);
    EXPECT_LE(stepsOn, 5);
    EXPECT_TRUE(WaitUntil([&] { return ShownFrame().second == (runningFrame + 1) % 132; }));

    QTest::mouseClick(mWindow->mPlay, Qt::LeftButton);
    ASSERT_FALSE(mWindow->mRunning.load());
    EXPECT_TRUE(Shows(0));
}

// Records the paint events of a widget: the area each one repaints.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<QRect> painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

// A step changes only the frame: the button keeps its one icon and repaints the icon's
// area alone, and nothing steps while the window is minimised.
TEST_F(PlayButtonTest, AStepRepaintsOnlyTheIconAreaAndNothingStepsWhileMinimised) {
    UseColouredFrames();
    ASSERT_TRUE(Shows(0));
    ProcessEventsFor(std::chrono::milliseconds(100));  // the first full paint is over
    const qint64 icon = mWindow->mPlay->icon().cacheKey();
    const int frame = ShownFrame().second;
    PaintRecorder recorder(mWindow->mPlay);
    ASSERT_TRUE(WaitUntil([&] { return recorder.painted.size() >= 5; }));
    EXPECT_NE(ShownFrame().second, frame);
    EXPECT_EQ(mWindow->mPlay->icon().cacheKey(), icon);
    QRect area(QPoint(0, 0), mWindow->mPlay->iconSize() + QSize(4, 4));
    area.moveCenter(mWindow->mPlay->rect().center());
    for (const QRect& painted : recorder.painted)
        EXPECT_TRUE(area.contains(painted)) << painted.x() << "," << painted.y() << " "
                                            << painted.width() << "x" << painted.height();

    mWindow->showMinimized();
    ProcessEventsFor(std::chrono::milliseconds(100));
    const int minimised = ShownFrame().second;
    ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(ShownFrame().second, minimised);
    mWindow->showNormal();
    EXPECT_TRUE(WaitUntil([&] { return ShownFrame().second != minimised; }));
}

}  // namespace
}  // namespace tonvane::test
