// A default argument made from a braced initialiser of its type (`= Names{...}`, declared in the
// header) left out of a call.
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> takeThePair() {
  counted += co_await takeOrPair();  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
