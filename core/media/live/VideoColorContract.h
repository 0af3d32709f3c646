#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vesk::media {

// How the iPad must interpret the colours of the video stream: four short labels that go into
// every applied-video-profile reply, in this order.
struct VideoColorContract {
  std::string primaries;         // colour primaries of the encoded picture
  std::string transferFunction;  // transfer function (gamma curve)
  std::string yCbCrMatrix;       // matrix between RGB and YCbCr
  std::string range;             // sample range

  // The host's one contract: BT.709 primaries and matrix, the sRGB curve, and the range that the
  // captured pixel format carries. Made once on first use and never changed.
  static const VideoColorContract& standard();

  friend bool operator==(const VideoColorContract&, const VideoColorContract&) = default;
};

// JSON keys "primaries", "transferFunction", "yCbCrMatrix", "range"; decoding fails when any of
// them is missing or not a string.
void to_json(nlohmann::json& json, const VideoColorContract& contract);
void from_json(const nlohmann::json& json, VideoColorContract& contract);

}  // namespace vesk::media
