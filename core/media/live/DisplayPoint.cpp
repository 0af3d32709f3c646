/*
 * Converts a display position to and from a JSON object holding its two coordinates as numbers.
 */
#include "core/media/live/DisplayPoint.h"

#include "core/media/live/JsonField.h"

namespace vesk::media {

void to_json(nlohmann::json& json, const DisplayPoint& point) { json = {{"x", point.x}, {"y", point.y}}; }

void from_json(const nlohmann::json& json, DisplayPoint& point) {
  point = DisplayPoint{fields::number(json, "x"), fields::number(json, "y")};
}

}  // namespace vesk::media
