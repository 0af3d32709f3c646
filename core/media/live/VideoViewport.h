#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "core/media/live/VideoPixelSize.h"

namespace vesk::media {

// The iPad's viewport: its size in points and its pixels per point.
struct VideoViewport {
  VideoPixelSize points;
  double scale = 1;

  // The viewport in pixels: each point side × scale, rounded to the nearest integer with halves
  // away from zero. None unless both point sides are at least 1 and the scale is finite and
  // above 0. A product beyond the 64-bit range saturates at the largest value.
  std::optional<VideoPixelSize> pixelSize() const;

  friend bool operator==(const VideoViewport&, const VideoViewport&) = default;
};

// JSON keys "points" (an object with "width" and "height") and "scale".
void to_json(nlohmann::json& json, const VideoViewport& viewport);
void from_json(const nlohmann::json& json, VideoViewport& viewport);

}  // namespace vesk::media
