// A lambda with a template parameter list awaited at the statement's level: `)` before its body
// follows `>`, not the lambda's `]`.
#include "forms.h"

namespace vesk::runtime::forms {

Task<void> awaitATemplateLambda() {
  Kept kept;
  counted += co_await [kept]<class T>(T) { return sizeOf(kept); }(0);  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
