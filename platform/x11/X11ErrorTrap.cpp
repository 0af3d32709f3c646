/*
 * Lets callers read asynchronous X protocol errors as values: a trap holds just a display and a
 * token, and the errors wait under that token in the registry's process-wide table.
 */
#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include "platform/x11/X11ErrorRegistry.h"

namespace vesk::platform::x11 {

// The code indexes the table, so 8 gives "BadMatch"; codes from 18 up, such as those of
// extensions, print as "error 130".
std::string describe(const X11ProtocolError& error) {
  static constexpr const char* kNames[] = {"Success",   "BadRequest", "BadValue",          "BadWindow",
                                           "BadPixmap", "BadAtom",    "BadCursor",         "BadFont",
                                           "BadMatch",  "BadDrawable", "BadAccess",        "BadAlloc",
                                           "BadColor",  "BadGC",      "BadIDChoice",       "BadName",
                                           "BadLength", "BadImplementation"};
  const std::string name = error.errorCode < std::size(kNames) ? kNames[error.errorCode]
                                                                 : "error " + std::to_string(error.errorCode);
  return name + " (request " + std::to_string(error.requestCode) + "." + std::to_string(error.minorCode) + ")";
}

X11ErrorTrap::X11ErrorTrap(_XDisplay* display) : display_(display) {
  // Repeated calls cost nothing, since the handlers are installed once.
  registry::installProcessHandlers();
  token_ = registry::openTrap(display_);
}

X11ErrorTrap::~X11ErrorTrap() {
  // Errors of requests made inside the scope must land here, not in the next trap or nowhere.
  XSync(display_, False);
  registry::closeTrap(display_, token_);
}

std::optional<X11ProtocolError> X11ErrorTrap::check() {
  // `False` keeps queued events for their reader; `True` would discard them.
  XSync(display_, False);
  return registry::trapped(display_, token_);
}

// May miss errors still on their way from the server.
std::optional<X11ProtocolError> X11ErrorTrap::caught() const { return registry::trapped(display_, token_); }

std::uint64_t untrappedX11ErrorCount() { return registry::untrappedCount(); }

}  // namespace vesk::platform::x11
