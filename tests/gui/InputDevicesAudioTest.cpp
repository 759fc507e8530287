// The decoder source menu against the real device list of the test sound server.

#include "tests/audio/AudioTestSupport.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

namespace tonvane::test {
namespace {

TEST(InputDevicesAudioTest, TheServersSourcesAreDecoderSources) {
    ASSERT_TRUE(SoundServerReady());
    MainWindow& window = MakeMainWindow();
    QStringList devices;
    const QList<QAction*> entries = window.mSelectASource->actions();
    for (int i = 1; i < entries.size(); ++i) devices << entries.at(i)->data().toString();
    EXPECT_TRUE(devices.contains(kOutSource)) << devices.join(", ").toStdString();
    EXPECT_TRUE(devices.contains(kAltSource)) << devices.join(", ").toStdString();
    EXPECT_FALSE(devices.contains(QString()));
    QStringList sorted = devices;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(devices, sorted);
    EXPECT_EQ(devices.removeDuplicates(), 0);
    ASSERT_GT(entries.size(), 1);
    EXPECT_TRUE(entries.at(1)->isChecked());
    EXPECT_EQ(window.GetSelectedMicrophone(), devices.first().toStdWString());
}

}  // namespace
}  // namespace tonvane::test
