/*
 * Derives from one set of readiness fields both the reasons that block the detail plane and the
 * switches given to its transport. `activation` takes its health switch from `isReady`, which
 * holds only when `blockReasons` returns an empty set. Nothing is cached, so each call reflects
 * the fields as they are then.
 */
#include "Vesk_Desktop_Host/capture/DetailSessionReadiness.h"

namespace vesk::host {

using media::DetailSessionBlockReason;
using media::DetailTransportActivation;
using media::FusionThermalPressure;
using media::RetinaFlowNetworkPressure;
using media::RetinaFlowState;
using wire::VeskCapabilities;

std::unordered_set<DetailSessionBlockReason> DetailSessionReadiness::blockReasons() const {
  using Reason = DetailSessionBlockReason;
  std::unordered_set<Reason> reasons;
  if (!featureFlagEnabled) reasons.insert(Reason::featureDisabled);
  if (!localCapabilities.contains(VeskCapabilities::detailPlane)) reasons.insert(Reason::localCapabilityMissing);
  if (!negotiatedCapabilities.contains(VeskCapabilities::detailPlane)) reasons.insert(Reason::peerCapabilityMissing);
  if (!sessionConnected) reasons.insert(Reason::sessionUnavailable);
  if (!retinaFlowActive) reasons.insert(Reason::retinaFlowInactive);
  // Only `detailRefinement` passes. The field starts as `motion`, so a default-made value is
  // blocked here.
  if (contentState != RetinaFlowState::detailRefinement) reasons.insert(Reason::contentInMotion);
  if (inputActive) reasons.insert(Reason::inputActive);
  if (networkPressure != RetinaFlowNetworkPressure::normal) reasons.insert(Reason::networkPressure);
  // Only these two levels block; any other thermal level lets the plane run.
  if (thermalPressure == FusionThermalPressure::serious || thermalPressure == FusionThermalPressure::critical) {
    reasons.insert(Reason::thermalPressure);
  }
  if (!atlasPlan) reasons.insert(Reason::atlasBudgetExceeded);
  if (!temporalFenceReady) reasons.insert(Reason::temporalFenceUnavailable);
  return reasons;
}

DetailTransportActivation DetailSessionReadiness::activation() const {
  // The switches overlap: a lost connection clears the last one and, through `sessionUnavailable`,
  // the health switch too. Heat or input activity clears the health switch alone.
  return DetailTransportActivation{featureFlagEnabled, localCapabilities.contains(VeskCapabilities::detailPlane),
                                   negotiatedCapabilities.contains(VeskCapabilities::detailPlane), isReady(),
                                   sessionConnected};
}

}  // namespace vesk::host
