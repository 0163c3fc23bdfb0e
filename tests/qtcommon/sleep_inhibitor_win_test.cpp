#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "sleep_inhibitor.h"

using namespace vorlek;

namespace {

// The thread's execution state as it stands, read by setting it to what it already is.
EXECUTION_STATE CurrentState() {
    EXECUTION_STATE now = SetThreadExecutionState(ES_CONTINUOUS);
    SetThreadExecutionState(now);
    return now;
}

constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

}  // namespace

TEST(ExecutionStateInhibitor, HoldsUntilReleasedOrDestroyed) {
    std::vector<std::string> log;
    auto inhibitor = MakeSystemSleepInhibitor([&](const std::string& l) { log.push_back(l); });
    EXPECT_NE(CurrentState() & kAwake, kAwake);

    inhibitor->Hold();
    inhibitor->Hold();  // already held
    EXPECT_EQ(CurrentState() & kAwake, kAwake);
    inhibitor->Release();
    EXPECT_NE(CurrentState() & kAwake, kAwake);
    inhibitor->Release();  // not held: nothing to do

    inhibitor->Hold();
    inhibitor.reset();
    EXPECT_NE(CurrentState() & kAwake, kAwake);
    EXPECT_TRUE(log.empty());
}
