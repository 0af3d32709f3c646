#pragma once

#include "core/input/ApplyResult.h"
#include "core/input/InputModeIntent.h"
#include "core/input/InputSourceSnapshot.h"
#include "core/runtime/Task.h"

namespace vesk::input {

// The platform side of input-mode switching. Both operations return unstarted tasks that the
// caller awaits inside its own task (same executor, same stop token). They never fail: a missing
// source is the empty snapshot, and every failure of a switch is a `failed` result.
class InputModeAdapter {
 public:
  virtual ~InputModeAdapter() = default;

  // The snapshot of the current keyboard input source (the empty snapshot when there is none).
  virtual runtime::Task<InputSourceSnapshot> currentSnapshot() = 0;
  // Switches to `mode` and reports what the Mac did.
  virtual runtime::Task<ApplyResult> apply(InputModeIntent mode) = 0;
};

}  // namespace vesk::input
