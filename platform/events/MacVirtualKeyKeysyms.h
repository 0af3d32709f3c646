#pragma once

#include <cstdint>
#include <optional>

namespace vesk::platform::events {

// X keysym numbers, kept as plain integers so that this table needs no X11 header.
using Keysym = std::uint32_t;

namespace MacVirtualKeyKeysyms {

// The keysym of the key that sits where Mac virtual key `virtualKey` sits, with the meaning a
// US keyboard gives it (plus the JIS-only keys); none for keys X has no counterpart for (fn).
std::optional<Keysym> keysym(std::uint16_t virtualKey);

// The keysym that types code point `codePoint`: Latin-1 characters are their own keysym, a few
// control characters map to their keys (return, tab, backspace, escape), and every other
// character is the Unicode keysym 0x01000000 + code point. None for the remaining control
// characters, surrogates and values beyond U+10FFFF.
std::optional<Keysym> keysymForCodePoint(std::uint32_t codePoint);

}  // namespace MacVirtualKeyKeysyms

}  // namespace vesk::platform::events
