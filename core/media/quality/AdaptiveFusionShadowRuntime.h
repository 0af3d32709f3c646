#pragma once

#include <cstdint>
#include <optional>

#include "core/media/quality/AdaptiveFusionPolicy.h"
#include "core/media/live/AdaptiveFusionSample.h"
#include "core/media/quality/AdaptiveFusionShadowDecision.h"

namespace vesk::media {

// Runs the adaptive-fusion policy for one session run without applying its decisions, stamping
// each with the run's lifecycle generation, the configuration generation and a sequence number.
//
// Idle (no policy) or running. `begin` and `end` each move to a new lifecycle generation, so a
// caller still holding an old generation is refused from then on. A plain value: its owner
// serialises every call.
class AdaptiveFusionShadowRuntime {
 public:
  AdaptiveFusionShadowRuntime() = default;

  // Starts a run with `policy` (discarding any previous one) and returns its lifecycle generation.
  std::uint64_t begin(AdaptiveFusionPolicy policy, std::uint64_t configurationGeneration);

  // Ends the run; the configuration generation is kept.
  void end();

  // Replaces the policy of the current run when `lifecycleGeneration` is the current one and
  // `configurationGeneration` is newer than the held one. The new policy starts from its own
  // (constrained) state and the sequence restarts. Returns whether the policy was replaced.
  bool updatePolicy(AdaptiveFusionPolicy policy, std::uint64_t configurationGeneration,
                    std::uint64_t lifecycleGeneration);

  // Steps the policy with `sample` and returns the stamped decision; nothing (and no change) when
  // idle or when `lifecycleGeneration` is not the current one.
  std::optional<AdaptiveFusionShadowDecision> evaluate(const AdaptiveFusionSample& sample,
                                                       std::uint64_t lifecycleGeneration);

  std::uint64_t lifecycleGeneration() const { return lifecycleGeneration_; }
  std::uint64_t configurationGeneration() const { return configurationGeneration_; }
  const std::optional<AdaptiveFusionPolicy>& policy() const { return policy_; }
  std::uint64_t sequence() const { return sequence_; }

 private:
  std::uint64_t lifecycleGeneration_ = 0;
  std::uint64_t configurationGeneration_ = 0;
  std::optional<AdaptiveFusionPolicy> policy_;
  std::uint64_t sequence_ = 0;
};

}  // namespace vesk::media
