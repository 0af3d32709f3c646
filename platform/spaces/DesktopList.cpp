/*
 * Describes a desktop count and a current index as the nested dictionaries that a Spaces parser
 * reads, built from the innermost entries outwards.
 */
#include "platform/spaces/DesktopList.h"

#include <algorithm>

namespace vesk::platform::spaces {

using runtime::PropertyValue;

PropertyValue::Array DesktopList::managedDisplaySpaces() const {
  PropertyValue::Array spaces;
  // A count of 64 gives 64 entries, 500 gives 65.
  const std::uint32_t described = std::min(count, kMaximumDesktops + 1);  // one more lets the parser refuse
  spaces.reserve(described);
  for (std::uint32_t index = 0; index < described; ++index) {
    PropertyValue::Dictionary space;
    space["ManagedSpaceID"] = PropertyValue(spaceID(index));
    space["type"] = PropertyValue(0);
    spaces.emplace_back(std::move(space));
  }
  PropertyValue::Dictionary currentSpace;
  // Not checked against the count: with 3 desktops and current 3 this is 4, matching none of the
  // listed 1 to 3.
  currentSpace["ManagedSpaceID"] = PropertyValue(spaceID(current));
  PropertyValue::Dictionary monitor;
  monitor["Display Identifier"] = PropertyValue("Main");
  monitor["Current Space"] = PropertyValue(std::move(currentSpace));
  monitor["Spaces"] = PropertyValue(std::move(spaces));
  PropertyValue::Array monitors;
  monitors.emplace_back(std::move(monitor));
  return monitors;
}

}  // namespace vesk::platform::spaces
