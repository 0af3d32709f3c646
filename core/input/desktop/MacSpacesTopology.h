#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::input {

// One Space of a display: an ordinary desktop or a full-screen application. `id` is never 0 and
// unique within its display.
struct MacSpace {
  std::uint64_t id = 0;
  std::string title;
  bool isFullScreen = false;

  friend bool operator==(const MacSpace&, const MacSpace&) = default;
};

// The Spaces of one display, left to right. Every topology the parser produces holds 1 to 64
// Spaces with distinct non-zero ids, and `currentID` is one of them.
struct MacSpacesTopology {
  std::string displayID;  // the display's uppercase UUID text
  std::uint64_t currentID = 0;
  std::vector<MacSpace> spaces;

  friend bool operator==(const MacSpacesTopology&, const MacSpacesTopology&) = default;
};

// The number N of the desktop shortcut "switch to desktop N" that reaches Space `id`: its
// position among the display's desktops (full-screen Spaces do not count), 1 to 10. None for a
// full-screen Space, an unknown id or an eleventh desktop and beyond.
std::optional<int> desktopNumber(const MacSpacesTopology& topology, std::uint64_t id);

}  // namespace vesk::input
