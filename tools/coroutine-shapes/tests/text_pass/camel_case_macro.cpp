// A lambda hidden in an object-like macro named in CamelCase from a library's header: neither a
// name in capitals nor a call.
#include "camel_case_macro.h"
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> callTheKeeper() {
  counted += co_await call(KeptSize);  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
