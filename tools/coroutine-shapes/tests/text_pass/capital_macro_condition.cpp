// A condition hidden in a function-like macro in capitals from a library's header (which the
// repository does not define): its name in capitals marks the unit.
#include "capital_macros.h"
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> countIfYes() {
  WHEN(co_await yes()) ++counted;  // flagged: await-in-condition
}

}  // namespace vesk::runtime::forms
