// A braced initialiser hidden in a macro in lower case that a `.inc` file of the repository
// defines.
#include "forms.h"
#include "kept_names.inc"

namespace vesk::runtime::forms {

Task<void> takeBoth() {
  counted += co_await take(both_kept);  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
