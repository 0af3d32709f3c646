#include "core/media/quality/RetinaFlowOwnCeiling.h"

#include <algorithm>

namespace vesk::media {

std::optional<std::int64_t> RetinaFlowOwnCeiling::evidence(std::optional<std::int64_t> estimateBps,
                                                           std::optional<std::int64_t> ceilingBps) {
  std::optional<std::int64_t> bound = ceilingBps;
  if (previousCeilingBps_) bound = bound ? std::min(*bound, *previousCeilingBps_) : previousCeilingBps_;
  previousCeilingBps_ = ceilingBps;
  if (estimateBps && bound && *estimateBps >= *bound) return std::nullopt;
  return estimateBps;
}

}  // namespace vesk::media
