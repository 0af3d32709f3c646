/*
 * Finds a Space's shortcut number by walking the list and counting the desktops that precede it.
 */
#include "core/input/desktop/MacSpacesTopology.h"

namespace vesk::input {

std::optional<int> desktopNumber(const MacSpacesTopology& topology, std::uint64_t id) {
  int position = 0;
  for (const MacSpace& space : topology.spaces) {
    if (space.isFullScreen) continue;
    // For desktop, full screen, desktop the last Space has position 1 and yields 2; position 9
    // yields 10, the highest number.
    if (space.id == id) return position <= 9 ? std::optional<int>(position + 1) : std::nullopt;
    ++position;
  }
  return std::nullopt;
}

}  // namespace vesk::input
