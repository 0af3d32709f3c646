/*
 * Moves to a neighbouring desktop by finding the current one in a freshly read list and asking for
 * the one `step` places away.
 */
#include "Vesk_Desktop_Host/control/EwmhSpacesSystem.h"

#include <algorithm>

#include "core/input/desktop/MacSpacesParser.h"

namespace vesk::host {

bool EwmhSpacesSystem::stepDesktop(int step) {
  const std::optional<runtime::PropertyValue::Array> monitors = desktops_.copyManagedDisplaySpaces();
  if (!monitors) return false;
  // The desktops belong to the whole screen: the one entry shared by every monitor.
  const auto topology = input::MacSpacesParser::topology(*monitors, std::string(), true);
  if (!topology) return false;
  const auto& spaces = topology->spaces;
  const auto current = std::find_if(spaces.begin(), spaces.end(),
                                    [&](const input::MacSpace& space) { return space.id == topology->currentID; });
  // A current desktop missing from the list leaves nothing to count from.
  if (current == spaces.end()) return false;
  // The index is signed so that a step before the first desktop shows as -1 and is refused. With
  // four desktops, index 3 and step +1 give 4, which is refused too.
  const auto index = (current - spaces.begin()) + step;
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(spaces.size())) return false;
  return desktops_.selectSpace(spaces[static_cast<std::size_t>(index)].id);
}

}  // namespace vesk::host
