#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// One dirty rectangle of a captured frame, in pixels from the frame's top-left corner.
// JSON keys "x", "y", "width", "height".
struct RetinaFlowPixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const RetinaFlowPixelRect&, const RetinaFlowPixelRect&) = default;
};

void to_json(nlohmann::json& json, const RetinaFlowPixelRect& rect);
// Throws the JSON library's exception when a key is missing or not an integer.
void from_json(const nlohmann::json& json, RetinaFlowPixelRect& rect);

}  // namespace vesk::media
