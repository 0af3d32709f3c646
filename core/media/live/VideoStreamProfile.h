#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// The quality profile the iPad asks for. The raw value is the profile's identifier on the wire
// and in JSON; an integer outside 1 ... 4 is no profile.
enum class VideoStreamProfile : std::int64_t {
  balanced = 1,
  retina = 2,
  lowLatency = 3,
  nativeExperimental = 4,
};

inline constexpr std::array<VideoStreamProfile, 4> kAllVideoStreamProfiles{
    VideoStreamProfile::balanced, VideoStreamProfile::retina, VideoStreamProfile::lowLatency,
    VideoStreamProfile::nativeExperimental};

constexpr std::int64_t rawValue(VideoStreamProfile profile) { return static_cast<std::int64_t>(profile); }

constexpr std::optional<VideoStreamProfile> videoStreamProfileFromRawValue(std::int64_t raw) {
  if (raw < 1 || raw > 4) {
    return std::nullopt;
  }
  return static_cast<VideoStreamProfile>(raw);
}

// JSON: the raw value. Decoding throws for anything but one of the four identifiers.
void to_json(nlohmann::json& json, VideoStreamProfile profile);
void from_json(const nlohmann::json& json, VideoStreamProfile& profile);

}  // namespace vesk::media
