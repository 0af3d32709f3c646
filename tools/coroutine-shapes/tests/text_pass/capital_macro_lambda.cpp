// A lambda hidden in an object-like macro in capitals from a library's header: no `NAME(` in the
// statement, only the name.
#include "capital_macros.h"
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> callTheKeeper() {
  counted += co_await call(KEEPER);  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
