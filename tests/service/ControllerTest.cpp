// The controller without sound devices: job requests, state listeners, start and stop,
// and the refusals and open failures of file jobs.

#include "tests/service/JobTest.h"
#include "tests/service/WavFixtures.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <stdlib.h>

using namespace tonvane;
using namespace tonvane::test;
namespace fs = std::filesystem;

namespace {

class ControllerTest : public JobTest {
protected:
    std::string WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(PathOf(name), std::ios::binary) << content;
        return PathOf(name);
    }
    EncodingInfo FileEncoding(const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs) {
        return Reported(EncodingRequest(0, inputs, outputs, 48000));
    }
};

TEST(JobRequests, CopiesOwnTheirStringsAndVectorsAndSelfAssignmentKeepsThem) {
    DecodingInfo copy;
    EncodingInfo encodingCopy;
    {
        DecodingInfo source;
        source.streamId = L"/tmp/\u00dcbung.wav";
        source.codeIdRange = {1, 2, 3};
        source.codeIdQuickStartEERange = {9};
        copy = source;
        EncodingInfo encoding;
        encoding.inputs = {L"a.wav", L"b.wav"};
        encoding.codeLists = {{"1", "2"}, {"3"}};
        encodingCopy = encoding;
    }
    EXPECT_EQ(copy.streamId, L"/tmp/\u00dcbung.wav");
    EXPECT_EQ(copy.codeIdRange, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(encodingCopy.codeLists[0][1], "2");

    DecodingInfo& alias = copy;
    copy = alias;
    EXPECT_EQ(copy.codeIdQuickStartEERange, std::vector<std::uint32_t>{9});
    EXPECT_EQ(copy.streamId, L"/tmp/\u00dcbung.wav");
}

TEST_F(ControllerTest, ListenersAreCalledPerEntryAndOnlyOnChangeUnlessForced) {
    ProcessingController& c = ProcessingController::Instance();
    c.AddStateListener(JobRecorder::OnState);  // now registered twice
    c.NotifyState(mRecorder.Context(), kFinished, true);
    ASSERT_TRUE(mRecorder.WaitFinished(2));
    c.NotifyState(mRecorder.Context(), kFinished, false);  // no change: nobody
    c.NotifyState(mRecorder.Context(), kStarted, true);
    c.NotifyState(mRecorder.Context(), kStarted, true);  // forced: everybody again
    ASSERT_TRUE(mRecorder.WaitStates(6));
    c.RemoveStateListener(JobRecorder::OnState);  // both entries go
    c.NotifyState(mRecorder.Context(), kFinished, true);
    c.AddStateListener(JobRecorder::OnState);
    c.NotifyState(mRecorder.Context(), kStarted, true);
    ASSERT_TRUE(mRecorder.WaitStates(7));
    EXPECT_EQ(mRecorder.States(),
              (std::vector<ProcessingState>{kFinished, kFinished, kStarted, kStarted, kStarted, kStarted,
                                kStarted}));
}

TEST_F(ControllerTest, NotificationsArriveInTheOrderTheyWereMade) {
    ProcessingController& c = ProcessingController::Instance();
    std::vector<ProcessingState> sent;
    for (int i = 0; i < 40; ++i) {
        const ProcessingState state = i % 2 ? kFinished : kStarted;
        c.NotifyState(mRecorder.Context(), state, true);
        sent.push_back(state);
    }
    ASSERT_TRUE(mRecorder.WaitFinished(20));
    EXPECT_EQ(mRecorder.States(), sent);
}

std::atomic<bool> gSlowCallStarted{false};
std::atomic<bool> gSlowCallEnded{false};
void SlowListener(void*, ProcessingState) {
    gSlowCallStarted = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gSlowCallEnded = true;
}

TEST_F(ControllerTest, RemovingAListenerWaitsForItsCallInProgress) {
    ProcessingController& c = ProcessingController::Instance();
    c.AddStateListener(SlowListener);
    c.NotifyState(mRecorder.Context(), kStarted, true);
    while (!gSlowCallStarted) std::this_thread::yield();
    c.RemoveStateListener(SlowListener);
    EXPECT_TRUE(gSlowCallEnded);
}

TEST_F(ControllerTest, AFileThatCannotBeOpenedIsReportedBeforeFinished) {
    ProcessingController::Instance().StartProcessing(
        Reported(DecodingRequest(0, PathOf("missing.wav"), true, 16000)));
    ASSERT_TRUE(mRecorder.WaitFinished());
    EXPECT_EQ(mRecorder.States(), (std::vector<ProcessingState>{kStarted, kFinished}));
    ASSERT_EQ(mRecorder.Texts().size(), 1u);
    EXPECT_EQ(mRecorder.Texts()[0], "Error: " + PathOf("missing.wav") + " does not exist");
    EXPECT_EQ(mRecorder.Reports()[0].kind, EngineEventKind::Detection);
}

TEST_F(ControllerTest, UnusableEncodingRequestsAreRefusedAndTouchNoFile) {
    const std::string a = WriteFile("a.wav", "original a");
    const std::string b = WriteFile("b.wav", "original b");
    fs::create_symlink(a, PathOf("link.wav"));
    fs::create_symlink("target.wav", PathOf("dangle.wav"));  // writing creates target.wav
    const std::string dotted = PathOf("./a.wav");

    struct Case {
        const char* what;
        EncodingInfo request;
        std::string expected;
    };
    EncodingInfo uneven = FileEncoding({a, b}, {PathOf("x.wav"), PathOf("y.wav")});
    uneven.codeLists.pop_back();
    EncodingInfo noRate = FileEncoding({a}, {PathOf("x.wav")});
    noRate.sampleRate = 0;
    std::vector<Case> cases = {
        {"uneven lists", uneven, "Error: the job lists"},
        {"no working rate", noRate, "Error: the working sample rate 0 Hz"},
        {"same file, other spelling", FileEncoding({a}, {dotted}), "Error: the output " + dotted},
        {"same file through a link", FileEncoding({a}, {PathOf("link.wav")}),
         "Error: the output " + PathOf("link.wav")},
        {"another item's input", FileEncoding({a, b}, {PathOf("x.wav"), a}),
         "Error: the output " + a},
        {"one output twice", FileEncoding({a, b}, {PathOf("x.wav"), PathOf("./x.wav")}),
         "Error: the output " + PathOf("x.wav") + " is written twice"},
        {"one output twice through a link to a file not there yet",
         FileEncoding({a, b}, {PathOf("dangle.wav"), PathOf("target.wav")}),
         "Error: the output " + PathOf("dangle.wav") + " is written twice"},
    };
    int finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = mRecorder.Texts().size();
        ProcessingController::Instance().StartEncoding(c.request);
        ASSERT_TRUE(mRecorder.WaitFinished(++finished));
        const auto texts = mRecorder.Texts();
        ASSERT_EQ(texts.size(), before + 1);
        EXPECT_TRUE(StartsWith(texts.back(), c.expected)) << texts.back();
        EXPECT_EQ(FileContents(a), "original a");
        EXPECT_EQ(FileContents(b), "original b");
        EXPECT_FALSE(fs::exists(PathOf("x.wav")));
        EXPECT_FALSE(fs::exists(PathOf("target.wav")));
    }
}

TEST_F(ControllerTest, AnInputThatFailsToOpenLeavesAnExistingOutputAlone) {
    const std::string out = WriteFile("out.wav", "keep me");
    ProcessingController::Instance().StartEncoding(FileEncoding({PathOf("none.wav")}, {out}));
    ASSERT_TRUE(mRecorder.WaitFinished());
    EXPECT_EQ(mRecorder.Texts(), std::vector<std::string>{"Error: " + PathOf("none.wav") + " does not exist"});
    EXPECT_EQ(FileContents(out), "keep me");
    EXPECT_EQ(mRecorder.States(), (std::vector<ProcessingState>{kStarted, kFinished}));
}

TEST_F(ControllerTest, StopWithoutAJobOnlyClearsTheRunningFlag) {
    ProcessingController& c = ProcessingController::Instance();
    c.StopProcessing();
    EXPECT_FALSE(c.IsRunning());
    EXPECT_FALSE(c.ClearRunning());
    EXPECT_EQ(IsStopRequested(0), 1);
}

TEST_F(ControllerTest, JobsStartedAndStoppedInQuickSuccessionEachStartAndFinishOnce) {
    WriteWav16(PathOf("a.wav"), 44100, 2, Noise(44100 * 2 * 3));
    std::mt19937 gen(1);
    int starts = 0;
    ProcessingController& c = ProcessingController::Instance();
    for (int i = 0; i < 150; ++i) {
        switch (gen() % 3) {
            case 0:
                c.StartEncoding(
                    Reported(EncodingRequest(i % 2, {PathOf("a.wav")}, {PathOf("o.wav")}, 48000)));
                ++starts;
                break;
            case 1:
                c.StartProcessing(Reported(DecodingRequest(i % 2, PathOf("a.wav"), true, 48000)));
                ++starts;
                break;
            default:
                c.StopProcessing();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(gen() % 3000));
    }
    c.StopProcessing();
    ASSERT_TRUE(mRecorder.WaitFinished(starts));
    const auto states = mRecorder.States();
    ASSERT_EQ(states.size(), 2u * starts);
    for (std::size_t k = 0; k < states.size(); ++k)
        ASSERT_EQ(states[k], k % 2 ? kFinished : kStarted) << k;
}

}  // namespace
