#pragma once

// What the units beside this one share: a temporary with a destructor, an aggregate of two, and
// coroutines to await.
#include <string>

#include "core/runtime/Task.h"

namespace vesk::runtime::forms {

struct Kept {
  std::string s = std::string(40, 'x');
};
struct Names {
  Kept a;
  Kept b;
};

inline int counted = 0;

inline Task<bool> yes() { co_return true; }
inline Task<int> take(Names n) { co_return static_cast<int>(n.a.s.size() + n.b.s.size()); }
template <class F>
Task<int> call(F f) {
  co_return f();
}

}  // namespace vesk::runtime::forms
