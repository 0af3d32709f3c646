// A braced initialiser hidden in an object-like macro of one capital letter from a library's
// header (which the repository does not define): one letter is no name in capitals to the text,
// as a template's parameter is not.
#include "forms.h"

// Last, so that its macro names no template parameter of the headers above.
#include "one_letter_macro.h"

namespace vesk::runtime::forms {

Task<void> takeNames() {
  counted += co_await take(N);  // flagged: temporary-in-await
}

}  // namespace vesk::runtime::forms
