#pragma once

#include <cstdint>
#include <optional>

#include "core/media/quality/AdaptiveFusionShadowDecision.h"
#include "core/media/live/FusionRetinaFlowMode.h"
#include "core/media/quality/RetinaFlowApplyAuthority.h"

namespace vesk::media {

// Turns adaptive-fusion shadow decisions into RetinaFlow apply authorities, accepting a decision
// only when it belongs to the expected session lifecycle and configuration and is newer than the
// last one accepted. Decisions arrive asynchronously; staleness is settled by these generation
// and sequence tests, not by locks. A plain value used on one thread.
class RetinaFlowApplyAuthorityGate {
 public:
  // A gate that expects nothing and so accepts nothing until `begin`.
  RetinaFlowApplyAuthorityGate() = default;

  void begin(std::uint64_t lifecycleGeneration, std::uint64_t configurationGeneration);
  void reset();

  // The authority for `decision` when it is current, none otherwise (the gate is then unchanged).
  std::optional<RetinaFlowApplyAuthority> accept(const AdaptiveFusionShadowDecision& decision,
                                                 FusionRetinaFlowMode requested);

  std::optional<std::uint64_t> expectedLifecycleGeneration() const { return expectedLifecycleGeneration_; }
  std::optional<std::uint64_t> expectedConfigurationGeneration() const { return expectedConfigurationGeneration_; }
  std::uint64_t lastAcceptedSequence() const { return lastAcceptedSequence_; }

 private:
  std::optional<std::uint64_t> expectedLifecycleGeneration_;
  std::optional<std::uint64_t> expectedConfigurationGeneration_;
  std::uint64_t lastAcceptedSequence_ = 0;
};

}  // namespace vesk::media
