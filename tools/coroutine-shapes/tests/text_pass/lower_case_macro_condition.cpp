// A condition hidden in a macro in lower case that the repository defines: the statement holds no
// `if` of its own, so only the macro's name marks the unit for parsing.
#include "forms.h"

#define provided(c) if (c)

namespace vesk::runtime::forms {

Task<void> countIfYes() {
  provided(co_await yes()) ++counted;  // flagged: await-in-condition
}

}  // namespace vesk::runtime::forms
