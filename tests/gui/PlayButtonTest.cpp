// The play button: its style sheet after start-up, the frame set that follows the
// running state, and presses that start and stop live decoding.

#include "GuiTestSupport.h"

#include "gui/main/InputDevices.h"
#include "service/controller/ProcessingController.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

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

// A step changes only the frame: it repaints the view over the middle of the button and
// neither the button nor the page behind it, the button keeps its one icon, and nothing
// steps while the window is minimised.
TEST_F(PlayButtonTest, AStepRepaintsOnlyTheFrameAndNothingStepsWhileMinimised) {
    UseColouredFrames();
    ASSERT_TRUE(Shows(0));
    ProcessEventsFor(std::chrono::milliseconds(100));  // the first full paint is over
    const qint64 icon = mWindow->mPlay->icon().cacheKey();
    const int frame = ShownFrame().second;
    PaintRecorder button(mWindow->mPlay);
    PaintRecorder page(mWindow->mPlay->parentWidget());
    PaintRecorder view(mWindow->mPlayFrame);
    ASSERT_TRUE(WaitUntil([&] { return view.painted.size() >= 5; }));
    EXPECT_NE(ShownFrame().second, frame);
    EXPECT_EQ(mWindow->mPlay->icon().cacheKey(), icon);
    EXPECT_EQ(button.painted.size(), 0u);
    EXPECT_EQ(page.painted.size(), 0u);
    QRect area(QPoint(0, 0), mWindow->mPlay->iconSize());
    area.moveCenter(mWindow->mPlay->rect().center());
    EXPECT_EQ(mWindow->mPlayFrame->geometry(), area);

    mWindow->showMinimized();
    ProcessEventsFor(std::chrono::milliseconds(100));
    const int minimised = ShownFrame().second;
    ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(ShownFrame().second, minimised);
    mWindow->showNormal();
    EXPECT_TRUE(WaitUntil([&] { return ShownFrame().second != minimised; }));
}

// What a user sees of the button: the current frame in its middle, the button's face
// where the frame is clear, and the button's own painting (its border) around the frame;
// the face is taken again when the button's look changes, and never holds a frame.
TEST_F(PlayButtonTest, TheFrameIsDrawnOverTheButtonsFace) {
    // Even frames are opaque all over, odd ones only in a square in the middle; each
    // frame has a colour of its own.
    std::vector<QPixmap> frames;
    for (int i = 0; i < 132; ++i) {
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(i % 2 ? QColor(Qt::transparent) : QColor(i, 0, 0));
        for (int y = 2; y < 6; ++y)
            for (int x = 2; x < 6; ++x) image.setPixelColor(x, y, QColor(i, 0, 0));
        frames.push_back(QPixmap::fromImage(image));
    }
    mWindow->mLowFrames = frames;
    mWindow->mHighFrames = frames;
    ProcessEventsFor(std::chrono::milliseconds(100));
    QToolButton* play = mWindow->mPlay;
    const QPoint middle = play->rect().center();
    const QPoint clear = middle - QPoint(0, 50);  // in the frame's disc, outside the square
    const QPoint border(middle.x(), 1);            // on the button's border, outside the frame
    // No events run from here on, so no step changes the frame behind the test's back.
    auto shot = [&](int frame) {
        mWindow->mShownFrame = {&mWindow->mLowFrames, frame};
        return play->grab().toImage();
    };
    for (const QColor& face : {QColor(200, 220, 240), QColor(245, 245, 245)}) {
        SCOPED_TRACE(face.name().toStdString());
        QString sheet = play->styleSheet();
        sheet.replace(QRegularExpression("background-color: [^;]*;"),
                      QString("background-color: %1;").arg(face.name()));
        play->setStyleSheet(sheet);
        // The face is taken while an opaque frame shows, then seen under a clear one.
        EXPECT_EQ(shot(40).pixelColor(clear), QColor(40, 0, 0));
        const QImage image = shot(41);
        EXPECT_EQ(image.pixelColor(middle), QColor(41, 0, 0));
        EXPECT_EQ(image.pixelColor(clear), face);
        EXPECT_EQ(image.pixelColor(border), QColor(128, 128, 128));  // the sheet's "gray"
    }
}

}  // namespace
}  // namespace tonvane::test
