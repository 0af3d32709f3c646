// Built with AddressSanitizer: a frame freed while one of its callbacks still runs shows here.
#include <gtest/gtest.h>

#include <optional>

#include "core/runtime/Task.h"
#include "core/runtime/tests/TeardownProbe.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"

namespace vesk::platform::qt {
namespace {

using runtime::testing::NestedProbes;
using runtime::testing::parentHoldingASleepingChild;
using testing::runEventsUntil;

TEST(QtExecutorTeardownTest, VerifyThatAnExecutorDroppingAStepFreesANestedTaskAfterItsCallbackReturns) {
  testing::application();
  NestedProbes probes;
  {
    QtExecutor executor;
    runtime::Task<> task = parentHoldingASleepingChild(executor, probes).start(executor);
    ASSERT_TRUE(runEventsUntil([&] { return probes.bothSleeping(); }));
    task = {};  // posts the step that frees the parent; the executor drops it unrun
    EXPECT_FALSE(*probes.parentFreed);
  }
  EXPECT_TRUE(*probes.parentFreed);
  EXPECT_TRUE(*probes.childFreed);
}

}  // namespace
}  // namespace vesk::platform::qt
