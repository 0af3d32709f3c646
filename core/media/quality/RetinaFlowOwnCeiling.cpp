#include "core/media/quality/RetinaFlowOwnCeiling.h"

#include <algorithm>

namespace vesk::media {

std::optional<std::int64_t> RetinaFlowOwnCeiling::evidence(std::optional<std::int64_t> estimateBps,
                                                           std::optional<std::int64_t> ceilingBps) {
  std::optional<std::int64_t> bound = ceilingBps;
  if (previousCeilingBps_) bound = bound ? std::min(*bound, *previousCeilingBps_) : previousCeilingBps_;
  previousCeilingBps_ = ceilingBps;
  if (!estimateBps) return std::nullopt;
  // Unheld, or short of what the mode lets through: the estimate is the link's own answer.
  const bool asItIs = !bound || static_cast<double>(*estimateBps) < kNearShare * static_cast<double>(*bound);
  lastEvidenceBps_ = asItIs || !lastEvidenceBps_ ? *estimateBps : std::max(*estimateBps, *lastEvidenceBps_);
  return lastEvidenceBps_;
}

}  // namespace vesk::media
