#include "core/media/live/NormalizedPoint.h"

#include "core/media/live/JsonField.h"

namespace vesk::media {

void to_json(nlohmann::json& json, const NormalizedPoint& point) { json = {{"x", point.x}, {"y", point.y}}; }

void from_json(const nlohmann::json& json, NormalizedPoint& point) {
  // Member by member: decoding keeps what was written, clamping belongs to construction.
  point.x = fields::number(json, "x");
  point.y = fields::number(json, "y");
}

}  // namespace vesk::media
