// Coroutines whose every co_await stands in a plain statement: in no condition, and beside no
// lambda, braced initialiser, macro or call that leaves out a braced default argument (`number`'s
// is not braced). Neither shape can be here, so the check, choosing the units to read on its own,
// leaves this one unparsed. (A mention in a comment, like `if (co_await x)`, does not count, nor
// one in a string.)
#include <string>

#include "core/runtime/Task.h"

namespace vesk::runtime {
namespace {

Task<int> number(int value = 2) { co_return value; }

Task<void> plain() {
  const int n = co_await number();
  std::string text = "if (co_await number()) {}";
  if (n > 1) {
    co_await number();
  }
  while (text.empty()) co_await number();
  // A co_await in a lambda's body stands in a statement of the lambda's own coroutine.
  auto times = [](int factor) noexcept -> Task<int> { co_return co_await number() * factor; };
  co_await times(n);
}

}  // namespace
}  // namespace vesk::runtime

int main() {
  (void)vesk::runtime::plain();
  return 0;
}
