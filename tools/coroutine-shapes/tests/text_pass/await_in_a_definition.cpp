// A co_await that only a macro's definition spells: the condition that uses it holds no co_await
// in its text.
#include "forms.h"

#define yes_awaited co_await yes()

namespace vesk::runtime::forms {

Task<void> countIfYes() {
  if (yes_awaited) ++counted;  // flagged: await-in-condition
}

}  // namespace vesk::runtime::forms
