/*
 * Computes the detail bit rate as the smallest of three limits: a share of the estimated link, a
 * fixed maximum and the room left under the total ceiling. One unmet condition makes it 0.
 */
#include "core/media/detail/DetailFusionBudgetPolicy.h"

#include <algorithm>

namespace vesk::media::DetailFusionBudgetPolicy {

std::int64_t budget(const DetailFusionBudgetInput& input) {
  const bool allowed = input.contentState == RetinaFlowState::detailRefinement && !input.inputActive &&
                       input.networkPressure == RetinaFlowNetworkPressure::normal &&
                       (input.thermalPressure == FusionThermalPressure::nominal ||
                        input.thermalPressure == FusionThermalPressure::fair) &&
                       input.estimatedAvailableBitrateBps && *input.estimatedAvailableBitrateBps >= 1;
  if (!allowed) return 0;
  const auto share = static_cast<std::int64_t>(static_cast<double>(*input.estimatedAvailableBitrateBps) *
                                               availableBitrateShare);
  if (input.baseVideoBitrateBps > totalBitrateCeilingBps) return 0;
  // A negative video rate counts as 0, so it cannot widen the headroom. With a 20,000,000 estimate
  // the share is 3,000,000, capped to 2,000,000; video at 27,000,000 leaves only 1,000,000.
  const std::int64_t headroom = totalBitrateCeilingBps - std::max<std::int64_t>(input.baseVideoBitrateBps, 0);
  return std::max<std::int64_t>(0, std::min(std::min(share, maximumDetailBitrateBps), headroom));
}

}  // namespace vesk::media::DetailFusionBudgetPolicy
