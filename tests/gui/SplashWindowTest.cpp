// The splash ends once, on the delay after the first pass of its animation -- also when
// the animation is short, missing or broken, so the main window always gets its turn.

#include "GuiTestSupport.h"
#include "gui/startup/SplashWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMovie>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdint>
#include <ostream>
#include <vector>

namespace tonvane::test {
namespace {

using namespace std::chrono_literals;

void PutLe16(QByteArray& out, int value) {
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// A small looping GIF: 8 x 8 pixels, four colours, each frame one flat colour (frame i
// takes colour i % 4, so neighbours differ). The pixel data is LZW with a clear code
// before every second pixel, so the code width stays at three bits.
QByteArray MakeGif(int frames, int delayCs) {
    const int side = 8;
    QByteArray gif("GIF89a");
    PutLe16(gif, side);
    PutLe16(gif, side);
    gif.append(char(0x91));  // global colour table of 4 entries
    gif.append(char(0));
    gif.append(char(0));
    for (std::uint8_t c : {0x12, 0x1e, 0x36, 0x00, 0xb0, 0xc4, 0xff, 0x68, 0x54, 0xec, 0xf2, 0xf8}) {
        gif.append(char(c));
    }
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    PutLe16(gif, 0);  // loop for ever
    gif.append(char(0));
    for (int f = 0; f < frames; ++f) {
        gif.append("\x21\xf9\x04\x00", 4);
        PutLe16(gif, delayCs);
        gif.append("\x00\x00", 2);
        gif.append(char(0x2c));
        PutLe16(gif, 0);
        PutLe16(gif, 0);
        PutLe16(gif, side);
        PutLe16(gif, side);
        gif.append(char(0));
        gif.append(char(2));  // minimum code size
        std::vector<int> codes;
        for (int p = 0; p < side * side; ++p) {
            if (p % 2 == 0) codes.push_back(4);  // clear
            codes.push_back(f % 4);
        }
        codes.push_back(5);  // end of information
        QByteArray data;
        std::uint32_t bits = 0;
        int count = 0;
        for (int code : codes) {
            bits |= std::uint32_t(code) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        }
        if (count > 0) data.append(char(bits & 0xff));
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif.append(char(block.size()));
            gif.append(block);
        }
        gif.append(char(0));
    }
    gif.append(char(0x3b));
    return gif;
}

QMovie* MovieOf(SplashWindow& splash) { return splash.findChild<QMovie*>(); }

TEST(SplashWindowTest, TheDeliveredAnimationEndsTheSplashOnceAfterItsFirstPass) {
    QElapsedTimer clock;
    clock.start();
    SplashWindow splash;
    QSignalSpy ready(&splash, &SplashWindow::ReadyToClose);
    splash.show();
    EXPECT_EQ(splash.windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
    ASSERT_NE(MovieOf(splash), nullptr);
    EXPECT_EQ(MovieOf(splash)->scaledSize(), QSize(360, 420));

    ASSERT_TRUE(WaitUntil([&] { return ready.count() > 0; }, 8s));
    const qint64 elapsed = clock.elapsed();
    // 4.28 s of frame delays at one and a half times the pace, then 50 ms.
    EXPECT_GT(elapsed, 2300);
    EXPECT_LT(elapsed, 4500);

    QMovie* movie = MovieOf(splash);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    EXPECT_EQ(movie->currentFrameNumber(), 105);
    // The last frame stays on screen until the splash is closed, and nothing more comes.
    ProcessEventsFor(600ms);
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(movie->currentFrameNumber(), 105);
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
}

struct BrokenAnimation {
    const char* name;
    QByteArray content;  // empty: no file at all
    int fallbackMs;
    int boundMs;  // ReadyToClose comes within this time, and only once
};

void PrintTo(const BrokenAnimation& c, std::ostream* os) { *os << c.name; }

class SplashWithAnimationTest : public ::testing::TestWithParam<BrokenAnimation> {};

TEST_P(SplashWithAnimationTest, EndsTheSplashOnceWithinItsBound) {
    const BrokenAnimation& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("splash.gif");
    if (!c.content.isEmpty()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
    }
    QElapsedTimer clock;
    clock.start();
    SplashWindow splash(nullptr, path, c.fallbackMs);
    QSignalSpy ready(&splash, &SplashWindow::ReadyToClose);
    splash.show();
    ASSERT_TRUE(WaitUntil([&] { return ready.count() > 0; }, std::chrono::milliseconds(c.boundMs)))
        << "no ReadyToClose within " << c.boundMs << " ms";
    EXPECT_GE(clock.elapsed(), 50);  // always through the delay
    ProcessEventsFor(std::chrono::milliseconds(c.fallbackMs < 1000 ? c.fallbackMs + 400 : 400));
    EXPECT_EQ(ready.count(), 1);
}

const QByteArray kThreeFrames = MakeGif(3, 10);

INSTANTIATE_TEST_SUITE_P(
    Animations, SplashWithAnimationTest,
    ::testing::Values(
        // Two frames at 100 ms: the second is the last; a short fallback comes after it
        // and must not end the splash a second time.
        BrokenAnimation{"TwoFrames", MakeGif(2, 10), 300, 1000},
        BrokenAnimation{"OneFrame", MakeGif(1, 10), kSplashFallbackMs, 1000},
        BrokenAnimation{"Missing", QByteArray(), kSplashFallbackMs, 1000},
        BrokenAnimation{"NotAnImage", QByteArray("this is not a GIF\n"), kSplashFallbackMs, 1000},
        BrokenAnimation{"Truncated", kThreeFrames.left(kThreeFrames.size() / 2), kSplashFallbackMs, 1000},
        // A first frame that lasts ten minutes: only the fallback ends the splash.
        BrokenAnimation{"StallsOnItsFirstFrame", MakeGif(2, 60000), 400, 1500}),
    [](const ::testing::TestParamInfo<BrokenAnimation>& info) { return info.param.name; });

TEST(SplashWindowTest, ClosingTheSplashEarlyNeitherEndsTheProgramNorStopsItsSignal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("splash.gif");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(MakeGif(4, 10));
    file.close();

    SplashWindow splash(nullptr, path, kSplashFallbackMs);
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QSignalSpy ready(&splash, &SplashWindow::ReadyToClose);
    splash.show();
    ASSERT_TRUE(WaitUntil([&] { return splash.isVisible(); }, 2s));
    EXPECT_FALSE(splash.testAttribute(Qt::WA_QuitOnClose));
    splash.close();
    EXPECT_TRUE(WaitUntil([&] { return ready.count() > 0; }, 2s));
    EXPECT_EQ(lastClosed.count(), 0);
}

}  // namespace
}  // namespace tonvane::test
