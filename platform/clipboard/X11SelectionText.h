#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <string>

// Reading selection data out of a window property, and the text it holds. Internal to the X11
// clipboard; the only header of the folder that includes Xlib.

namespace vesk::platform::clipboard {

struct SelectionProperty {
  Atom type = 0;
  int format = 0;        // 8, 16 or 32 bits per unit, as the owner wrote it
  bool tooLarge = false;  // the data is longer than the read's limit; `bytes` is then empty
  std::string bytes;      // 8-bit data as it came; 32-bit data (INCR sizes) as longs
};

// Reads `property` of `window` and deletes it (which, in an INCR transfer, asks for the next
// chunk), taking in at most `limitBytes` of it: longer data is `tooLarge`. None when it is
// missing.
std::optional<SelectionProperty> readSelectionProperty(Display* display, Window window, Atom property,
                                                       std::size_t limitBytes);

// The UTF-8 text of selection data: UTF8_STRING as it is (none when it is not valid UTF-8),
// STRING converted from Latin-1; none for any other type, and for text in units other than
// bytes (its bytes would be units' halves and quarters, NULs among them).
std::optional<std::string> textFromSelection(const SelectionProperty& value, Atom utf8);

// `text` (UTF-8) as STRING data, ISO Latin-1: a character Latin-1 lacks becomes '?', as the
// selection has no way to carry it.
std::string latin1FromUTF8(const std::string& text);

}  // namespace vesk::platform::clipboard
