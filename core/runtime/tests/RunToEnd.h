#pragma once

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"

namespace vesk::runtime::testing {

// Runs `task` on `executor` until nothing is left to run, without moving its clock, and expects it
// to have ended; its result.
template <class T>
T runToEnd(ManualExecutor& executor, Task<T> task) {
  task.start(executor);
  executor.runUntilIdle();
  EXPECT_TRUE(task.done());
  if constexpr (!std::is_void_v<T>) return std::move(task.result());
}

}  // namespace vesk::runtime::testing
