#pragma once

// What the units beside this one share: a temporary with a destructor, an aggregate of two, and
// coroutines to await, two of them with a braced default argument.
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
inline Task<int> sizeOf(Kept k) { co_return static_cast<int>(k.s.size()); }
// Called without their argument, these make its temporary in the caller's statement.
inline Task<int> takeOrEmpty(Names n = {}) { co_return static_cast<int>(n.a.s.size()); }
inline Task<int> takeOrPair(Names n = Names{Kept{}, Kept{}}) { co_return static_cast<int>(n.b.s.size()); }
template <class F>
Task<int> call(F f) {
  co_return f();
}

}  // namespace vesk::runtime::forms
