// A braced default argument (`Names n = {}`, declared in the header) left out of a call: the
// statement holds no brace of its own, only the name of a function that the repository declares
// with one.
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> takeNothing() {
  counted += co_await takeOrEmpty();  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
