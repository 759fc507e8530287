// The capture's watch over its device: the device list is taken on a thread of its own,
// and a device that leaves the list ends the capture.

#include "AudioTestSupport.h"

#include "service/audio/AudioRecorder.h"

#include <atomic>

namespace tonvane::test {
namespace {

using namespace std::chrono_literals;

// A device listing the test holds up, and lets go of.
class HeldListing {
public:
    std::vector<QString> List(const std::vector<QString>& names) {
        ++mStarted;
        while (!mReleased) SleepMs(10);
        return names;
    }
    bool WaitStarted(int count) {
        return WaitFor([&] { return mStarted >= count; }, kDeviceWait);
    }
    void Release() { mReleased = true; }

private:
    std::atomic<int> mStarted{0};
    std::atomic<bool> mReleased{false};
};

// Lets the listing go when the test ends, before the listing waits for it.
struct Releasing {
    HeldListing& held;
    ~Releasing() { held.Release(); }
};

// Listing the devices can take seconds on a loaded machine; the capture must go on reading
// its device meanwhile, and keep running once the listing names it.
TEST(CaptureWatch, GoesOnWhileTheDevicesAreListed) {
    ASSERT_TRUE(SoundServerReady());
    HeldListing held;
    InputListing listing([&] { return held.List({kAltSource, kOutSource}); }, 100ms);
    SampleCollector collector;
    AudioRecorder recorder(kOutSource, &SampleCollector::Sink, 16000, 1, &collector, &listing);
    Releasing releasing{held};
    recorder.StartCapture();
    ASSERT_TRUE(held.WaitStarted(1)) << "the capture did not have the devices listed";
    const std::size_t before = collector.Count();
    EXPECT_TRUE(WaitFor([&] { return collector.Count() >= before + 16000; }, kDeviceWait))
        << collector.Count() - before << " samples while the devices were listed";
    held.Release();
    EXPECT_TRUE(held.WaitStarted(3));
    EXPECT_EQ(recorder.Failure(), "");
    const std::size_t listed = collector.Count();
    EXPECT_TRUE(WaitFor([&] { return collector.Count() > listed; }, kDeviceWait))
        << "the capture ended though the device is listed";
}

// A source the sound server removed may have its capture moved to another one, which goes
// on delivering: a listing without the device ends the capture.
TEST(CaptureWatch, EndsWhenAListingNoLongerNamesTheDevice) {
    ASSERT_TRUE(SoundServerReady());
    InputListing listing([] { return std::vector<QString>{kAltSource}; }, 100ms);
    SampleCollector collector;
    AudioRecorder recorder(kOutSource, &SampleCollector::Sink, 16000, 1, &collector, &listing);
    recorder.StartCapture();
    EXPECT_TRUE(WaitFor([&] { return !recorder.Failure().empty(); }, kDeviceWait));
    EXPECT_EQ(recorder.Failure(), "the input device tonvane_in stopped working");
}

}  // namespace
}  // namespace tonvane::test
