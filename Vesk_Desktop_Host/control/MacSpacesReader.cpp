/*
 * Builds a reading in stages, each of which can end it early with what is filled in so far, so the
 * serial is raised before the first check.
 */
#include "Vesk_Desktop_Host/control/MacSpacesReader.h"

#include "core/input/desktop/MacSpacesParser.h"

namespace vesk::host {

std::string MacSpacesReader::displayIdentifier(std::uint32_t displayID) { return std::to_string(displayID); }

MacSpacesReader::Reading MacSpacesReader::read(std::uint32_t displayID, bool allowMainFallback, bool enabled) {
  ++serial_;
  Reading reading{serial_, std::nullopt, 0};
  if (!enabled || !system_.isDisplayActive(displayID)) return reading;
  const std::optional<runtime::PropertyValue::Array> monitors = desktops_.copyManagedDisplaySpaces();
  if (!monitors) return reading;
  // One entry that is not a dictionary rejects the entire list before the parser sees it.
  for (const runtime::PropertyValue& monitor : *monitors) {
    if (monitor.dictionaryValue() == nullptr) return reading;
  }
  reading.topology = input::MacSpacesParser::topology(*monitors, displayIdentifier(displayID), allowMainFallback);
  if (reading.topology) reading.focusedID = desktops_.activeSpace();
  return reading;
}

}  // namespace vesk::host
