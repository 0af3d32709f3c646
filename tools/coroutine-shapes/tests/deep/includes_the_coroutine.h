#pragma once

// Holds no co_await itself; only includes the header that does.
#include "deep/awaits_in_a_condition.h"

namespace vesk::runtime::deep {

inline int usesAwaitingHeader() {
  (void)countIfYes;
  return 0;
}

}  // namespace vesk::runtime::deep
