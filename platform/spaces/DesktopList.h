#pragma once

#include <cstdint>

#include "core/runtime/PropertyValue.h"

namespace vesk::platform::spaces {

// A window manager's desktops: how many there are and which one is shown (0-based). Every
// monitor of the X screen shows the same desktop, so they are described as one monitor entry
// marked "Main", the entry shared by all displays; desktop i is the ordinary desktop (type 0)
// with the Space identifier i + 1.
struct DesktopList {
  std::uint32_t count = 0;
  std::uint32_t current = 0;

  // Desktops beyond this many are not described (the parser refuses more Spaces than that).
  static constexpr std::uint32_t kMaximumDesktops = 64;

  static std::uint64_t spaceID(std::uint32_t index) { return std::uint64_t{index} + 1; }

  // The monitor array; a list without desktops, or whose current one is out of range, still
  // yields its entry so that the parser (not this code) decides that it is unusable.
  runtime::PropertyValue::Array managedDisplaySpaces() const;
};

}  // namespace vesk::platform::spaces
