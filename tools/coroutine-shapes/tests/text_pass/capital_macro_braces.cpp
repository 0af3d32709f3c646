// A braced initialiser hidden in an object-like macro in capitals from a library's header.
#include "capital_macros.h"
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> takeNames() {
  counted += co_await take(NAMES);  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
