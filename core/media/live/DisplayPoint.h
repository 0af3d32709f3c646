#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// A position in the window server's global display coordinates, in points.
struct DisplayPoint {
  double x = 0;
  double y = 0;

  friend constexpr bool operator==(const DisplayPoint&, const DisplayPoint&) = default;
};

// JSON keys "x" and "y"; a missing or non-numeric key fails decoding.
void to_json(nlohmann::json& json, const DisplayPoint& point);
void from_json(const nlohmann::json& json, DisplayPoint& point);

}  // namespace vesk::media
