#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/media/live/DisplayPoint.h"
#include "core/media/live/NormalizedPoint.h"

namespace vesk::media {

// The streamed display's rectangle in global display coordinates. A default geometry is the unit
// square (0, 0, 1, 1), which stands until the session supplies the display's real bounds.
struct DisplayGeometry {
  double originX = 0;
  double originY = 0;
  double width = 1;
  double height = 1;

  // Maps a normalised position onto the display: origin + coordinate × size, per axis. Callers
  // clamp the point first (constructing a `NormalizedPoint` does).
  constexpr DisplayPoint displayPoint(NormalizedPoint point) const {
    return DisplayPoint{originX + point.x * width, originY + point.y * height};
  }

  friend constexpr bool operator==(const DisplayGeometry&, const DisplayGeometry&) = default;
};

// JSON keys "originX", "originY", "width", "height"; a missing or non-numeric key fails decoding.
void to_json(nlohmann::json& json, const DisplayGeometry& geometry);
void from_json(const nlohmann::json& json, DisplayGeometry& geometry);

}  // namespace vesk::media
