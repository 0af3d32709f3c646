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
  std::string bytes;  // 8-bit data as it came; 32-bit data (INCR sizes) as longs
};

// Reads `property` of `window` whole and deletes it (which, in an INCR transfer, asks for the
// next chunk). None when it is missing or larger than `limitBytes`.
std::optional<SelectionProperty> readSelectionProperty(Display* display, Window window, Atom property,
                                                       std::size_t limitBytes);

// The UTF-8 text of selection data: UTF8_STRING as it is (none when it is not valid UTF-8),
// STRING converted from Latin-1; none for any other type.
std::optional<std::string> textFromSelection(const SelectionProperty& value, Atom utf8);

// `text` (UTF-8) as STRING data, ISO Latin-1: a character Latin-1 lacks becomes '?', as the
// selection has no way to carry it.
std::string latin1FromUTF8(const std::string& text);

}  // namespace vesk::platform::clipboard
