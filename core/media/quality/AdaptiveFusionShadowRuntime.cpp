/*
 * Guards a policy with generation numbers so that only the caller of the current run can step or
 * replace it. `begin` hands out the lifecycle generation that `updatePolicy` and `evaluate` then
 * require.
 */
#include "core/media/quality/AdaptiveFusionShadowRuntime.h"

#include <utility>

namespace vesk::media {

// Generations and the sequence are unsigned and wrap modulo 2^64 by design.

std::uint64_t AdaptiveFusionShadowRuntime::begin(AdaptiveFusionPolicy policy, std::uint64_t configurationGeneration) {
  lifecycleGeneration_ += 1;
  // Taken without comparison, so a new run may start with a lower configuration generation than
  // the last.
  configurationGeneration_ = configurationGeneration;
  policy_ = std::move(policy);
  sequence_ = 0;
  return lifecycleGeneration_;
}

void AdaptiveFusionShadowRuntime::end() {
  lifecycleGeneration_ += 1;
  policy_.reset();
  sequence_ = 0;
}

bool AdaptiveFusionShadowRuntime::updatePolicy(AdaptiveFusionPolicy policy, std::uint64_t configurationGeneration,
                                               std::uint64_t lifecycleGeneration) {
  // Repeating an update with the same configuration generation is refused, which keeps the running
  // policy's waiting progress.
  if (!policy_ || lifecycleGeneration != lifecycleGeneration_ || configurationGeneration <= configurationGeneration_) {
    return false;
  }
  configurationGeneration_ = configurationGeneration;
  policy_ = std::move(policy);
  sequence_ = 0;
  return true;
}

std::optional<AdaptiveFusionShadowDecision> AdaptiveFusionShadowRuntime::evaluate(const AdaptiveFusionSample& sample,
                                                                                  std::uint64_t lifecycleGeneration) {
  // Must come before `decide`, which changes policy state even for a sample whose result is
  // dropped.
  if (lifecycleGeneration != lifecycleGeneration_ || !policy_) return std::nullopt;
  AdaptiveFusionDecision decision = policy_->decide(sample);
  sequence_ += 1;
  return AdaptiveFusionShadowDecision{lifecycleGeneration, configurationGeneration_, sequence_, sample,
                                      std::move(decision)};
}

}  // namespace vesk::media
