#pragma once

#include <cstdint>

#include "core/media/live/AdaptiveFusionDecision.h"
#include "core/media/live/AdaptiveFusionSample.h"

namespace vesk::media {

// One adaptive-fusion decision stamped with the run and configuration it was computed under and
// its place in that policy's sequence (1 for the first), so that a consumer can drop decisions of
// an old run or configuration and order the rest.
struct AdaptiveFusionShadowDecision {
  std::uint64_t lifecycleGeneration = 0;
  std::uint64_t configurationGeneration = 0;
  std::uint64_t sequence = 0;
  AdaptiveFusionSample sample{};
  AdaptiveFusionDecision decision{};

  friend bool operator==(const AdaptiveFusionShadowDecision&, const AdaptiveFusionShadowDecision&) = default;
};

}  // namespace vesk::media
