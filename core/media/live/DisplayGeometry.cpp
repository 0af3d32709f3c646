/*
 * Converts a display rectangle to and from a JSON object with one number for each field.
 */
#include "core/media/live/DisplayGeometry.h"

#include "core/media/live/JsonField.h"

namespace vesk::media {

void to_json(nlohmann::json& json, const DisplayGeometry& geometry) {
  json = {{"originX", geometry.originX},
          {"originY", geometry.originY},
          {"width", geometry.width},
          {"height", geometry.height}};
}

void from_json(const nlohmann::json& json, DisplayGeometry& geometry) {
  // Values follow the field order of the struct, and assignment happens only after all four have
  // been read.
  geometry = DisplayGeometry{fields::number(json, "originX"), fields::number(json, "originY"),
                             fields::number(json, "width"), fields::number(json, "height")};
}

}  // namespace vesk::media
