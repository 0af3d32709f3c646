#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::platform::x11 {

// One property of a window as the server holds it.
struct X11WindowProperty {
  Atom type = None;  // None: the window has no such property (or none of the type asked for)
  int format = 0;    // 8, 16 or 32 bits an item
  unsigned long items = 0;
  bool whole = false;  // nothing of it remained past the length asked for
  // The items as Xlib hands them over: format 32 as one `long` each, whatever the size of long.
  std::string bytes;

  // The `index`th item of a format-32 property (Xlib widens each to a `long`, sign-extending
  // it; this is the 32 bits the server holds); none past the end or in another format.
  std::optional<std::uint32_t> item32(std::size_t index) const;
};

struct X11WindowPropertyRequest {
  Atom type = AnyPropertyType;
  long units = 1024;    // how much to read, in 32-bit units (1024: 4 KiB)
  bool remove = false;  // delete the property once it is read whole (a selection transfer)
};

// Reads `property` of `window`: the one XGetWindowProperty call of the host, with the reply's
// data copied and freed. None when the server refused the request; protocol errors are the
// caller's to trap.
std::optional<X11WindowProperty> readX11WindowProperty(Display* display, Window window, Atom property,
                                                       const X11WindowPropertyRequest& request = {});

}  // namespace vesk::platform::x11
