// A unit with no co_await of its own that includes a header which includes the header holding a
// coroutine of the first shape: the check must read this unit to find it.
#include "deep/includes_the_coroutine.h"

int main() { return vesk::runtime::deep::usesAwaitingHeader(); }
