/*
 * Converts a pixel size to and from a JSON object, replacing the target only once both sides have
 * been read.
 */
#include "core/media/live/VideoPixelSize.h"

#include "core/media/live/JsonField.h"

namespace vesk::media {

void to_json(nlohmann::json& json, const VideoPixelSize& size) {
  json = {{"width", size.width}, {"height", size.height}};
}

void from_json(const nlohmann::json& json, VideoPixelSize& size) {
  size = VideoPixelSize{fields::integer(json, "width"), fields::integer(json, "height")};
}

}  // namespace vesk::media
