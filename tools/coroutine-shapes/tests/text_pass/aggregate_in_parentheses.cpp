// A parenthesised aggregate initialiser (C++20), which GCC 12.2 destroys twice in a statement with
// a co_await as it does a braced one. It has no brace, but the call of a capitalised name marks
// the unit; clang 14 cannot parse it, so the check refuses the unit and says why.
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> takeBoth() {
  Kept kept;
  counted += co_await take(Names(kept, kept));  // refused
}

}  // namespace vesk::runtime::forms
