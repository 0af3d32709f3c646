#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// A width and height in pixels.
struct VideoPixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  constexpr bool isValid() const { return width > 0 && height > 0; }

  // True when both the width and the height differ from `other`'s by less than `tolerance`.
  // Differences are taken without overflow, so the extremes of the range compare correctly.
  constexpr bool isClose(VideoPixelSize other, std::int64_t tolerance) const {
    if (tolerance <= 0) {
      return false;
    }
    return distance(width, other.width) < static_cast<std::uint64_t>(tolerance) &&
           distance(height, other.height) < static_cast<std::uint64_t>(tolerance);
  }

  friend constexpr bool operator==(const VideoPixelSize&, const VideoPixelSize&) = default;

 private:
  static constexpr std::uint64_t distance(std::int64_t a, std::int64_t b) {
    return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  }
};

// JSON keys "width" and "height"; decoding fails when either is missing or not a whole number.
void to_json(nlohmann::json& json, const VideoPixelSize& size);
void from_json(const nlohmann::json& json, VideoPixelSize& size);

}  // namespace vesk::media
