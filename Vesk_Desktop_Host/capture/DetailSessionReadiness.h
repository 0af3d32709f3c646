#pragma once

#include <optional>
#include <unordered_set>

#include "core/media/detail/DetailAtlasPlan.h"
#include "core/media/detail/DetailSessionBlockReason.h"
#include "core/media/detail/DetailTransportActivation.h"
#include "core/media/live/FusionThermalPressure.h"
#include "core/media/live/RetinaFlowNetworkPressure.h"
#include "core/media/live/RetinaFlowState.h"
#include "wire/VeskCapabilities.h"

namespace vesk::host {

// Everything that decides whether the detail plane may run now. The detail-plane capability is
// `VeskCapabilities::detailPlane` (bit 11). Equal when all fields are. It holds the protocol's
// capability sets, so it lives here above core and wire, not among the plane's rules in core.
struct DetailSessionReadiness {
  bool featureFlagEnabled = false;
  wire::VeskCapabilities localCapabilities;
  wire::VeskCapabilities negotiatedCapabilities;
  bool sessionConnected = false;
  bool retinaFlowActive = false;
  media::RetinaFlowState contentState = media::RetinaFlowState::motion;
  bool inputActive = false;
  media::RetinaFlowNetworkPressure networkPressure = media::RetinaFlowNetworkPressure::normal;
  media::FusionThermalPressure thermalPressure = media::FusionThermalPressure::nominal;
  std::optional<media::DetailAtlasPlan> atlasPlan;  // absent when the plane size is out of bounds
  bool temporalFenceReady = false;

  // Every reason that holds, each added independently.
  std::unordered_set<media::DetailSessionBlockReason> blockReasons() const;
  bool isReady() const { return blockReasons().empty(); }

  // The transport switch: the flag and both capability tests as they are, `healthReady` from
  // `isReady`, and the connection.
  media::DetailTransportActivation activation() const;

  friend bool operator==(const DetailSessionReadiness&, const DetailSessionReadiness&) = default;
};

}  // namespace vesk::host
