/*
 * Turns a viewport in points into whole pixels and converts it to and from JSON, with the point
 * size nested as an object of its own.
 */
#include "core/media/live/VideoViewport.h"

#include <cmath>

#include "core/media/live/JsonField.h"
#include "core/media/live/RoundedInteger.h"

namespace vesk::media {

std::optional<VideoPixelSize> VideoViewport::pixelSize() const {
  // Negating `scale > 0` also refuses NaN, which fails that comparison; `isfinite` is what refuses
  // infinity.
  if (points.width < 1 || points.height < 1 || !(scale > 0) || !std::isfinite(scale)) {
    return std::nullopt;
  }
  return VideoPixelSize{roundedInt64(static_cast<double>(points.width) * scale),
                        roundedInt64(static_cast<double>(points.height) * scale)};
}

void to_json(nlohmann::json& json, const VideoViewport& viewport) {
  json = {{"points", viewport.points}, {"scale", viewport.scale}};
}

void from_json(const nlohmann::json& json, VideoViewport& viewport) {
  viewport = VideoViewport{fields::field(json, "points").get<VideoPixelSize>(), fields::number(json, "scale")};
}

}  // namespace vesk::media
