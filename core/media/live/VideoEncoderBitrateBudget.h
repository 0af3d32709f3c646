#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/media/live/VideoStreamPlan.h"

namespace vesk::media {

// The bit rates the video sender uses for a plan, after what the peer negotiated for H.264.
// Invariant of every resolved budget: minimum ≤ starting ≤ maximum.
struct VideoEncoderBitrateBudget {
  // The ceiling a level 3.1 decoder can take.
  static constexpr std::int64_t kLevel31CeilingBps = 10'000'000;

  std::int64_t minimum = 0;            // lowest encoder bit rate
  std::int64_t starting = 0;           // bit rate to start from
  std::int64_t maximum = 0;            // highest encoder bit rate
  std::int64_t congestionMaximum = 0;  // ceiling for the bandwidth estimator
  bool hasNegotiatedCodecLimit = false;

  // `profileLevelIDs` are the "profile-level-id" values of the sender's negotiated H.264 codecs,
  // in order. `baselineMaximumBitrateBps` is the unreduced plan's maximum when RetinaFlow lowered
  // the plan, so that the estimator's ceiling stays where it was; none for the session's own plans.
  static VideoEncoderBitrateBudget resolve(const VideoStreamPlan& plan, std::span<const std::string> profileLevelIDs,
                                           std::optional<std::int64_t> baselineMaximumBitrateBps = std::nullopt);

  // True for a six-character hexadecimal profile-level-id whose level byte is 3.1 (0x1F).
  static bool isLevel31(std::string_view profileLevelID);

  // The lowest bit rate to give the bandwidth estimator: half the minimum, at least 500,000,
  // never above the maximum.
  std::int64_t estimatorMinimumBitrateBps() const;

  friend constexpr bool operator==(const VideoEncoderBitrateBudget&, const VideoEncoderBitrateBudget&) = default;
};

}  // namespace vesk::media
