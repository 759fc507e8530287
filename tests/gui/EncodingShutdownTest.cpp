// Closing the application while it encodes: the job stops before the window is gone,
// nothing reaches the destroyed window, and the output written so far is a valid file.

#include "EncodingTestSupport.h"

#include "service/controller/ProcessingController.h"

namespace tonvane::test {
namespace {

using EncodingShutdownTest = EncodingWindowTest;

TEST_F(EncodingShutdownTest, ClosingTheWindowDuringAnEncodingRunEndsItCleanly) {
    const std::string input = PathOf("long.wav");
    WriteMusicWav(input, 44100, 2, 120.0);
    EncoderWindow& encoder = OpenFileEncoder();
    DropOnWindow(encoder, {input});
    UseSingle(0, "7");
    PressOk();
    ASSERT_TRUE(WaitUntil([&] { return Shows("Encoding of " + input + " "); }));
    DestroyMainWindow();
    EXPECT_FALSE(ProcessingController::Instance().IsRunning());
    // Steps still queued for the window, or posted by the job's last callbacks, go nowhere.
    ProcessEventsFor(std::chrono::milliseconds(300));
    const WavInfo partial = ReadWav(PathOf("long encoded[8].wav"));
    EXPECT_TRUE(partial.valid);
    EXPECT_EQ(partial.dataSize + 44, partial.fileSize);
}

}  // namespace
}  // namespace tonvane::test
