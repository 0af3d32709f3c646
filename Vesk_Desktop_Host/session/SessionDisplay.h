#pragma once

#include <cstdint>
#include <optional>

#include "core/media/live/DisplayGeometry.h"

namespace vesk::host {

// The display a session shares: its identifier, the pixel size of its current mode when one is
// known, and its frame on the desktop in points, which is where the tablet's pointer positions
// land. A frame without area is not known yet: the pointer is not mapped onto it.
struct SessionDisplay {
  std::uint32_t displayID = 0;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  media::DisplayGeometry pointerFrame{0, 0, 0, 0};

  bool hasPointerFrame() const { return pointerFrame.width > 0 && pointerFrame.height > 0; }
};

}  // namespace vesk::host
