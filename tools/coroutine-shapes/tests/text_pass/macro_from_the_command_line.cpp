// A condition hidden in a macro in lower case that no file defines: the compilation database's
// -D does (see the test), and that marks the unit.
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> countIfYes() {
  given(co_await yes()) ++counted;  // flagged: await-in-condition
}

}  // namespace vesk::runtime::forms
