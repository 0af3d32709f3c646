#pragma once

#include <cstdint>
#include <optional>

#include "core/input/desktop/DesktopDisplayMode.h"
#include "core/media/live/VideoStreamProfile.h"

namespace vesk::media {

// A summary of one video-profile request, so that the tablet does not send a new request for
// jitter of a few pixels.
struct VideoProfileRequestSignature {
  static constexpr std::int64_t kPixelTolerance = 7;

  VideoStreamProfile profile = VideoStreamProfile::balanced;
  std::int64_t widthPixels = 0;
  std::int64_t heightPixels = 0;
  std::optional<input::DisplaySizingViewport> displayViewport;
  bool preferDisplayAspectRatio = false;

  // Equal profile, viewport and aspect preference, with each pixel side within 7 pixels.
  bool isEquivalent(const VideoProfileRequestSignature& other) const;

  friend bool operator==(const VideoProfileRequestSignature&, const VideoProfileRequestSignature&) = default;
};

}  // namespace vesk::media
