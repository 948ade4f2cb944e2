/*
 * Proves that trace text reaches a recorder while one is in scope, and otherwise goes nowhere, not
 * even to stdout or stderr.
 */
#include "manager_probe.h"
#include "seams.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(Trace, WritesNothingAndReachesOnlyAnObserver) {
    ksidle::test::RegistryOverride hklm;
    PwrManagerTool manager;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    manager.PwrTrace("unobserved text");
    {
        ksidle::test::TraceRecorder recorder;
        manager.PwrTrace("observed text");
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"observed text"});
    }
    manager.PwrTrace("unobserved again");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The recorder's scope has ended, so its destructor must have taken the observer out again.
    EXPECT_EQ(ksidle::Seams().traceObserver, nullptr);
}

} // namespace
