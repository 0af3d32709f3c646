#include "core/media/live/VideoStreamProfile.h"

#include <nlohmann/json.hpp>

namespace vesk::media {

void to_json(nlohmann::json& json, VideoStreamProfile profile) { json = rawValue(profile); }

void from_json(const nlohmann::json& json, VideoStreamProfile& profile) {
  if (!json.is_number_integer()) {
    throw nlohmann::json::type_error::create(302, "video stream profile must be an integer", &json);
  }
  // Read as unsigned first when it is one, so a huge value is not wrapped into a valid identifier.
  const auto decoded = json.is_number_unsigned() && json.get<std::uint64_t>() > 4
                           ? std::nullopt
                           : videoStreamProfileFromRawValue(json.get<std::int64_t>());
  if (!decoded) {
    throw nlohmann::json::other_error::create(501, "unknown video stream profile " + json.dump(), &json);
  }
  profile = *decoded;
}

}  // namespace vesk::media
