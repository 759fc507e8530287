// Closing the application while it encodes: the job stops before the window is gone,
// nothing reaches the destroyed window, and the stopped item leaves no output.

#include "EncodingTestSupport.h"

#include "service/controller/ProcessingController.h"

#include <filesystem>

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
    EXPECT_FALSE(std::filesystem::exists(PathOf("long encoded[8].wav")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("long encoded[8].wav.unfinished")));
}

}  // namespace
}  // namespace tonvane::test
