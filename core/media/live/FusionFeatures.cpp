/*
 * Codes a feature set as its bare mask in JSON, and rejects on decoding whatever a 16-bit mask
 * cannot hold.
 */
#include "core/media/live/FusionFeatures.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace vesk::media {

void to_json(nlohmann::json& json, FusionFeatures features) { json = features.rawValue(); }

void from_json(const nlohmann::json& json, FusionFeatures& features) {
  // get<std::uint16_t>() would silently wrap 65536 to 0 or accept 1.5; a feature mask is neither.
  const bool isWhole = json.is_number_unsigned() || (json.is_number_integer() && json.get<std::int64_t>() >= 0);
  if (!isWhole) {
    throw nlohmann::json::type_error::create(302, "fusion features must be an unsigned number", &json);
  }
  // Read at 64 bits so that the range check sees the full value; only then is narrowing to 16 bits
  // lossless.
  const auto raw = json.get<std::uint64_t>();
  if (raw > std::numeric_limits<std::uint16_t>::max()) {
    throw nlohmann::json::out_of_range::create(406, "fusion features out of range", &json);
  }
  features = FusionFeatures(static_cast<std::uint16_t>(raw));
}

}  // namespace vesk::media
