// A braced initialiser hidden in a macro in lower case defined only in a header that the build
// generates, under the build folder (the test writes it there).
#include "forms.h"
#include "generated_names.h"

namespace vesk::runtime::forms {

Task<void> takeMade() {
  counted += co_await take(made_names);  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
