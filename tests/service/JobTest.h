#pragma once
// The fixture of the job tests: a scratch folder per test and a recorder whose listener
// is registered while the test runs.

#include "tests/service/JobFixtures.h"
#include "tests/service/JobRecorder.h"

#include <gtest/gtest.h>

#include <utility>

namespace tonvane::test {

// Each test gets its own folder and a recorder whose listener is registered.
class JobTest : public ::testing::Test {
protected:
    JobTest() : mFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ProcessingController::Instance().AddStateListener(JobRecorder::OnState);
    }
    void TearDown() override {
        ProcessingController::Instance().StopProcessing();
        ProcessingController::Instance().RemoveStateListener(JobRecorder::OnState);
    }
    std::string PathOf(const std::string& name) const { return mFolder.PathOf(name); }
    // The request, reporting to this test's recorder.
    EncodingInfo Reported(EncodingInfo request) {
        request.context = mRecorder.Context();
        request.reportCallback = JobRecorder::OnReport;
        request.progressCallback = JobRecorder::OnProgress;
        return request;
    }
    DecodingInfo Reported(DecodingInfo request, JobRecorder& recorder) {
        request.context = recorder.Context();
        request.detectedCallback = JobRecorder::OnReport;
        request.progressCallback = JobRecorder::OnProgress;
        return request;
    }
    DecodingInfo Reported(DecodingInfo request) { return Reported(std::move(request), mRecorder); }

    ScratchFolder mFolder;
    JobRecorder mRecorder;
};

}  // namespace tonvane::test
