// A braced initialiser hidden in a macro in lower case that the repository defines.
#include "forms.h"

#define names_of(x, y) Names{x, y}

namespace vesk::runtime::forms {

Task<void> takeBoth() {
  Kept kept;
  counted += co_await take(names_of(kept, kept));  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
