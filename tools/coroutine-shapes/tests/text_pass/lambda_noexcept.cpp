// A lambda awaited at the statement's level, `noexcept` between its parameters and its body: its
// body must not be taken for the block after a statement's `noexcept`.
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> awaitALambda() {
  Kept kept;
  counted += co_await [kept]() noexcept { return sizeOf(kept); }();  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
