// Every image the windows open from the resource bundle is there and has the shape the
// code relies on: the splash's frame count and timing, the icon sizes, both play cycles.

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSet>
#include <QString>

namespace {

TEST(ResourcesTest, SplashAnimationHas106FramesLoopsForEverAndLastsAbout4Point5Seconds) {
    QImageReader reader(":/gif/splash.gif");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.format(), "gif");
    EXPECT_EQ(reader.size(), QSize(560, 640));
    EXPECT_EQ(reader.imageCount(), 106);
    EXPECT_EQ(reader.loopCount(), -1);

    int firstDelays = 0;
    int lastDelay = 0;
    QImage previous;
    int frames = 0;
    for (QImage image = reader.read(); !image.isNull(); image = reader.read(), ++frames) {
        // Identical neighbours would mean frames merged in the source.
        EXPECT_NE(image, previous) << "frame " << frames << " repeats the one before";
        previous = image;
        if (frames < 105) {
            firstDelays += reader.nextImageDelay();
        } else {
            lastDelay = reader.nextImageDelay();
        }
    }
    EXPECT_EQ(frames, 106);
    EXPECT_EQ(firstDelays, 4280);
    EXPECT_NEAR(firstDelays + lastDelay, 4500, 100);
}

TEST(ResourcesTest, ApplicationIconHoldsEveryWindowsSizeAndTheLogoIs512) {
    QImageReader ico(":/icon/app.ico");
    ASSERT_TRUE(ico.canRead()) << ico.errorString().toStdString();
    QSet<int> sizes;
    for (int i = 0; i < ico.imageCount(); ++i) {
        ASSERT_TRUE(ico.jumpToImage(i));
        const QImage image = ico.read();
        ASSERT_FALSE(image.isNull()) << "image " << i << ": " << ico.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        sizes.insert(image.width());
    }
    EXPECT_EQ(sizes, (QSet<int>{16, 24, 32, 48, 256}));
    EXPECT_FALSE(QIcon(":/icon/app.ico").isNull());

    const QImage logo(":/icon/app.png");
    EXPECT_EQ(logo.size(), QSize(512, 512));
}

TEST(ResourcesTest, ButtonIconsAre512HighAndOfButtonWidth) {
    for (const char* name : {"stop", "clear-cache", "save", "add", "close", "open"}) {
        SCOPED_TRACE(name);
        const QImage icon(QString(":/icon/%1.png").arg(name));
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.height(), 512);
        EXPECT_GE(icon.width(), 352);
        EXPECT_LE(icon.width(), 576);
        EXPECT_TRUE(icon.hasAlphaChannel());
        // A transparent corner: the glyph sits on nothing, whatever the button's colour.
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    }
}

TEST(ResourcesTest, PlayButtonCyclesHave132TranslucentFramesAndDifferFromEachOther) {
    for (const char* set : {"low", "high"}) {
        SCOPED_TRACE(set);
        QImage previous;
        for (int i = 0; i < 132; ++i) {
            const QPixmap frame(QString(":/png/%1%2.png").arg(set).arg(i));
            ASSERT_FALSE(frame.isNull()) << "frame " << i;
            EXPECT_EQ(frame.size(), QSize(200, 200)) << "frame " << i;
            EXPECT_TRUE(frame.hasAlphaChannel()) << "frame " << i;
            const QImage image = frame.toImage();
            EXPECT_NE(image, previous) << "frame " << i << " does not move";
            previous = image;
        }
        // Numbered from 0 with no padding and no frame past the end.
        const QString prefix = QString(":/png/") + set;
        EXPECT_TRUE(QPixmap(prefix + "00.png").isNull());
        EXPECT_TRUE(QPixmap(prefix + "132.png").isNull());
    }
    // The running cycle must be told apart from the idle one at a glance: compare the
    // average colour of the two first frames.
    auto meanRed = [](const QImage& image) {
        double red = 0, weight = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                red += qRed(p) * qAlpha(p);
                weight += qAlpha(p);
            }
        }
        return red / weight;
    };
    const double idle = meanRed(QImage(":/png/low0.png").convertToFormat(QImage::Format_ARGB32));
    const double running = meanRed(QImage(":/png/high0.png").convertToFormat(QImage::Format_ARGB32));
    EXPECT_GT(running - idle, 20.0) << "idle " << idle << ", running " << running;
}

}  // namespace
