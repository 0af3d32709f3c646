/*
 * Gives tests a read-only window on the fusion state, pending work, tasks and coordinators inside
 * a quality adaptation. The view holds no state of its own: a getter reads the adaptation at the
 * moment of the call, so results before and after running the executor can differ. Small values
 * are copied out, while the reason set, the gate and the coordinators come back as references to
 * the live objects.
 */
#pragma once

// What tests read of a SessionQualityAdaptation's state, so that its own interface stays what
// its session uses.

#include <cstdint>
#include <set>

#include "Vesk_Desktop_Host/session/SessionQualityAdaptation.h"

namespace vesk::host {

// Main thread, like the adaptation. Borrows it; it outlives the view.
class SessionQualityAdaptationInspection {
 public:
  explicit SessionQualityAdaptationInspection(const SessionQualityAdaptation& adaptation) : quality_(adaptation) {}

  media::FusionFeatures enabledFusionFeatures() const { return quality_.enabledFusionFeatures_; }
  media::FusionRetinaFlowMode effectiveRetinaFlowAuthorityMode() const {
    return quality_.effectiveRetinaFlowAuthorityMode_;
  }
  media::FusionRetinaFlowMode configuredRetinaFlowMediaMode() const { return quality_.configuredRetinaFlowMediaMode_; }
  // The set changes along with the adaptation; copy it to compare the reasons before and after a
  // step.
  const std::set<media::RetinaFlowApplyAuthorityReason>& retinaFlowAuthorityReasons() const {
    return quality_.retinaFlowAuthorityReasons_;
  }
  std::uint64_t detailViewportEpoch() const { return quality_.detailViewportEpoch_; }
  std::uint64_t adaptiveFusionLifecycleGeneration() const { return quality_.adaptiveFusionLifecycleGeneration_; }
  std::uint64_t adaptiveFusionConfigurationGeneration() const {
    return quality_.adaptiveFusionConfigurationGeneration_;
  }
  const media::RetinaFlowApplyAuthorityGate& retinaFlowAuthorityGate() const {
    return quality_.retinaFlowAuthorityGate_;
  }
  bool hasPendingRetinaFlowAuthority() const { return quality_.pendingRetinaFlowAuthority_.has_value(); }
  bool hasPendingRuntimeConfiguration() const { return quality_.pendingRuntimeFusionConfiguration_.has_value(); }
  std::uint64_t activeRetinaFlowEpoch() const { return quality_.activeRetinaFlowEpoch_; }
  std::int64_t retinaFlowAuthorityMaximumTotalBitrateBps() const {
    return quality_.retinaFlowAuthorityMaximumTotalBitrateBps_;
  }
  // A refresh that has finished counts as absent even while its handle is still held. The three
  // task checks below test the handle alone, so they stay true for a finished task until the
  // adaptation lets go of it.
  bool hasRuntimeConfigurationRefreshTask() const {
    return quality_.runtimeConfigurationRefreshTask_.valid() && !quality_.runtimeConfigurationRefreshTask_.done();
  }
  bool hasRuntimeConfigurationApplicationTask() const { return quality_.runtimeConfigurationApplicationTask_.valid(); }
  bool hasRetinaFlowAuthorityTask() const { return quality_.retinaFlowAuthorityTask_.valid(); }
  bool hasRetinaFlowApplyTask() const { return quality_.retinaFlowApplyTask_.valid(); }
  bool observesThermalState() const { return quality_.thermalSubscription_ != nullptr; }
  // Dereferenced without a check, so the coordinator must exist when this is called; the same goes
  // for the detail coordinator below.
  const AdaptiveFusionHostCoordinator& adaptiveFusionCoordinator() const {
    return *quality_.adaptiveFusionCoordinator_;
  }
  const DetailFusionHostSessionCoordinator& detailFusionCoordinator() const {
    return *quality_.detailFusionCoordinator_;
  }

 private:
  const SessionQualityAdaptation& quality_;
};

// The returned view may be a temporary: references taken through it point into the adaptation, so
// they remain usable after the view is gone, as long as the object they name lives.
inline SessionQualityAdaptationInspection inspect(const SessionQualityAdaptation& adaptation) {
  return SessionQualityAdaptationInspection(adaptation);
}

}  // namespace vesk::host
