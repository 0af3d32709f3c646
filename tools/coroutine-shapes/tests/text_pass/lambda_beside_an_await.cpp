// A `noexcept` lambda called beside a co_await, in the statement's own level after it.
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> addALambda() {
  Kept kept;
  counted += co_await sizeOf(kept) + [kept]() noexcept { return !kept.s.empty(); }();  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
