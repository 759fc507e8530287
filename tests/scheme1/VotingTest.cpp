// The vote over detection records and the synchronisation state, driven directly.
#include <gtest/gtest.h>

#include "Scheme1Harness.h"
#include "engine/scheme1/Scheme1.h"

namespace tonvane::testing {
namespace {

using scheme1::DetectionRecord;
using scheme1::DetectorScheme1State;
using scheme1::SyncState;

class Voting : public ::testing::Test {
protected:
    void SetUp() override {
        state.totalBits = 14;
        state.minimal = false;
        state.blockSize = 3840;
        parameters.sampleRate = 48000;
        parameters.crc = 6;
        parameters.isFile = 1;
        parameters.timingCodeRangeStart = 100;
        parameters.timingCodeRangeStop = 199;
        callbacks = MakeCallbacks(session, 8);
    }
    void Add(std::initializer_list<std::uint32_t> codes, double timeMs = 0.0) {
        for (std::uint32_t c : codes) scheme1::AddDetection(state, DetectionRecord{c, timeMs, 0.65});
    }
    // One block at the given block number.
    void Block(std::uint64_t block) {
        scheme1::TrackSync(sync, state, callbacks, block * state.blockSize, list1, list2, parameters);
    }
    DetectorScheme1State state;
    DecoderParameters parameters;
    EngineCallbacks callbacks;
    Session session;
    SyncState sync;
    std::vector<std::uint32_t> list1, list2;
};

TEST_F(Voting, AVoteNeedsEnoughRecordsAndWinsOnlyWhenFresh) {
    // 14 bits with CRC 6, full mode: h = 2; a vote from 4 records, won with 3.
    Add({5, 5, 5});
    Block(0);
    EXPECT_TRUE(session.reports.empty());
    Add({6});
    Block(1);
    ASSERT_EQ(session.reports.size(), 1u);
    EXPECT_EQ(session.reports[0].kind, EngineEventKind::Detection);
    EXPECT_EQ(session.reports[0].code, 5u);
    EXPECT_EQ(session.reports[0].value, 3.0);
    EXPECT_DOUBLE_EQ(session.reports[0].timeMs, 80.0);
    EXPECT_TRUE(state.detections.empty());
    // The stored vote does not win again in later blocks.
    Block(2);
    Block(3);
    EXPECT_EQ(session.reports.size(), 1u);
    // Two and two: no code has more than h.
    Add({5, 5, 6, 6});
    Block(4);
    EXPECT_EQ(session.reports.size(), 1u);

    // Minimal mode: h = 3.
    state.minimal = true;
    state.detections.clear();
    Add({9, 9, 9, 9});
    Block(5);
    EXPECT_EQ(session.reports.size(), 1u);
    Add({1});
    Block(6);
    ASSERT_EQ(session.reports.size(), 2u);
    EXPECT_EQ(session.reports[1].code, 9u);
}

TEST_F(Voting, TimesStayRightAfterDaysOfInput) {
    // Block 2 000 000 starts 7.68e9 frames in, past what 32 bits can count.
    Add({5, 5, 5, 5});
    Block(2000000);
    ASSERT_EQ(session.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(session.reports[0].timeMs, 2000000.0 * 80.0);
}

TEST_F(Voting, TiesGoToTheLowestCodeAndRecordsAreBounded) {
    for (std::uint32_t c = 60; c > 0; --c) Add({c, c});
    EXPECT_EQ(scheme1::VoteDetections(state).code, 1u);
    EXPECT_EQ(scheme1::VoteDetections(state).count, 2.0);
    state.detections.clear();
    EXPECT_EQ(scheme1::VoteDetections(state).count, 0.0);
    for (int i = 0; i < 10005; ++i) Add({static_cast<std::uint32_t>(i % 7)}, i);
    EXPECT_EQ(state.detections.size(), scheme1::kMaxDetectionRecords);
    EXPECT_EQ(state.detections.front().timeMs, 5.0);

    // Records older than the decay timer stop counting.
    state.detections.clear();
    state.decayTimer = 1000;
    Add({5, 5, 5}, 0.0);
    Add({5}, 1500.0);
    Block(25);  // 2000 ms
    EXPECT_TRUE(session.reports.empty());
    EXPECT_EQ(state.detections.size(), 1u);
}

TEST_F(Voting, ReportedCodes) {
    list1 = {5};
    list2 = {7};
    EXPECT_TRUE(scheme1::IsCodeReported(list2, parameters, 5, list1));
    EXPECT_TRUE(scheme1::IsCodeReported(list2, parameters, 7, list1));
    EXPECT_FALSE(scheme1::IsCodeReported(list2, parameters, 6, list1));
    EXPECT_FALSE(scheme1::IsCodeReported(list2, parameters, 150, {}));
    EXPECT_TRUE(scheme1::IsCodeReported({}, parameters, 6, {}));
}

TEST_F(Voting, LiveSynchronisation) {
    parameters.isFile = 0;
    parameters.syncSecs = 1;
    parameters.interval = 200;
    list2 = {7, 8};
    // A timing code before any event code is not reported.
    Add({150, 150, 150, 150});
    Block(0);
    EXPECT_TRUE(session.reports.empty());

    Add({7, 7, 7, 7});
    Block(1);
    Add({101, 101, 101, 101});
    Block(2);
    ASSERT_EQ(session.reports.size(), 2u);
    EXPECT_EQ(session.reports[0].kind, EngineEventKind::SyncLock);
    EXPECT_EQ(session.reports[0].code, 7u);
    EXPECT_EQ(session.reports[0].timeMs, 0.0);
    EXPECT_EQ(session.reports[1].kind, EngineEventKind::SyncRelock);
    EXPECT_EQ(session.reports[1].code, 7u);
    EXPECT_EQ(session.reports[1].timeMs, 7500.0);
    // Periodic updates, then the loss, which names the locked event code even though
    // the last vote was a timing code.
    for (std::uint64_t b = 3; b < 20; ++b) Block(b);
    ASSERT_GE(session.reports.size(), 4u);
    for (std::size_t i = 2; i + 1 < session.reports.size(); ++i) {
        EXPECT_EQ(session.reports[i].kind, EngineEventKind::SyncUpdate);
        EXPECT_EQ(session.reports[i].code, 7u);
        EXPECT_GT(session.reports[i].timeMs, 7500.0);
    }
    EXPECT_EQ(session.reports.back().kind, EngineEventKind::SyncLost);
    EXPECT_EQ(session.reports.back().code, 7u);
    EXPECT_FALSE(sync.locked);

    // Another event code while locked ends the lock at once.
    session.reports.clear();
    Add({7, 7, 7, 7});
    Block(30);
    Add({8, 8, 8, 8});
    Block(31);
    ASSERT_EQ(session.reports.size(), 3u);
    EXPECT_EQ(session.reports[1].kind, EngineEventKind::SyncUpdate);
    EXPECT_EQ(session.reports[1].code, 7u);
    EXPECT_EQ(session.reports[2].kind, EngineEventKind::SyncLost);
    EXPECT_EQ(session.reports[2].code, 7u);

    // Files never lock.
    parameters.isFile = 1;
    session.reports.clear();
    SyncState fresh;
    sync = fresh;
    Add({7, 7, 7, 7});
    Block(40);
    ASSERT_EQ(session.reports.size(), 1u);
    EXPECT_EQ(session.reports[0].kind, EngineEventKind::Detection);
}

}  // namespace
}  // namespace tonvane::testing
