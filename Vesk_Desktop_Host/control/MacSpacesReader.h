#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/control/SpacesSystem.h"
#include "core/input/desktop/MacSpacesTopology.h"
#include "platform/spaces/DesktopSpaces.h"

namespace vesk::host {

// Asks the window manager which Spaces one display has and which one is active, and hands back
// a numbered reading. Every missing piece (switched off, inactive display, no description, one
// the parser refuses) is a reading without topology; nothing is raised or logged.
// Main thread, one read at a time; the desktops answer at once from their watcher's last
// reading of the window manager, so a read never waits on the X server.
class MacSpacesReader {
 public:
  struct Reading {
    std::uint64_t serial = 0;  // the reader's serial after this read
    std::optional<input::MacSpacesTopology> topology;
    std::uint64_t focusedID = 0;  // the active Space; 0 without a topology
  };

  // Both are borrowed and outlive the reader.
  MacSpacesReader(platform::spaces::DesktopSpaces& desktops, SpacesSystem& system)
      : desktops_(desktops), system_(system) {}

  // Every call yields a larger serial than the one before, whatever else it yields.
  Reading read(std::uint32_t displayID, bool allowMainFallback, bool enabled);

  // The identifier text of a display as the topology carries it.
  static std::string displayIdentifier(std::uint32_t displayID);

  std::uint64_t serial() const { return serial_; }

 private:
  platform::spaces::DesktopSpaces& desktops_;
  SpacesSystem& system_;
  std::uint64_t serial_ = 0;
};

}  // namespace vesk::host
