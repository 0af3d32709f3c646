#pragma once

// A coroutine of the first shape, defined in a header reached only through another header.
#include "core/runtime/Task.h"

namespace vesk::runtime::deep {

inline Task<bool> yes() { co_return true; }

inline int counted = 0;

inline Task<void> countIfYes() {
  if (co_await yes()) ++counted;  // flagged
}

}  // namespace vesk::runtime::deep
