#include <gtest/gtest.h>

#include <chrono>

#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

runtime::Task<void> operation(runtime::Executor& executor, int& runs, int& finished) {
  ++runs;
  co_await runtime::sleepFor(executor, 1s);
  ++finished;
}

// Verify that the holder runs one operation at a time and is free again however it ended.
TEST(HostInvitationTask, HoldsOneOperationAndClearsItselfHoweverItEnds) {
  runtime::ManualExecutor executor;
  HostInvitationTask holder(executor);
  int runs = 0;
  int finished = 0;
  EXPECT_TRUE(holder.run(operation(executor, runs, finished)));
  EXPECT_FALSE(holder.run(operation(executor, runs, finished))) << "dropped while busy";
  executor.advance(1s);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(holder.isBusy());

  // Cancelled while it runs: it ends at its wait and frees the holder.
  EXPECT_TRUE(holder.run(operation(executor, runs, finished)));
  executor.runUntilIdle();
  holder.cancel();
  executor.runUntilIdle();
  EXPECT_FALSE(holder.isBusy());
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(finished, 2) << "a cancelled sleep ends early and the operation runs on";

  // Cancelled before it began: the operation never runs.
  EXPECT_TRUE(holder.run(operation(executor, runs, finished)));
  holder.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(holder.isBusy());

  EXPECT_FALSE(holder.run(runtime::Task<void>())) << "an empty operation is dropped";
  EXPECT_FALSE(holder.isBusy());
}

}  // namespace
}  // namespace vesk::host
