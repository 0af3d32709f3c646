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

namespace vesk::media {

// Everything that decides whether the detail plane may run now. The detail-plane capability is
// `VeskCapabilities::detailPlane` (bit 11). Equal when all fields are.
struct DetailSessionReadiness {
  bool featureFlagEnabled = false;
  wire::VeskCapabilities localCapabilities;
  wire::VeskCapabilities negotiatedCapabilities;
  bool sessionConnected = false;
  bool retinaFlowActive = false;
  RetinaFlowState contentState = RetinaFlowState::motion;
  bool inputActive = false;
  RetinaFlowNetworkPressure networkPressure = RetinaFlowNetworkPressure::normal;
  FusionThermalPressure thermalPressure = FusionThermalPressure::nominal;
  std::optional<DetailAtlasPlan> atlasPlan;  // absent when the plane size is out of bounds
  bool temporalFenceReady = false;

  // Every reason that holds, each added independently.
  std::unordered_set<DetailSessionBlockReason> blockReasons() const;
  bool isReady() const { return blockReasons().empty(); }

  // The transport switch: the flag and both capability tests as they are, `healthReady` from
  // `isReady`, and the connection.
  DetailTransportActivation activation() const;

  friend bool operator==(const DetailSessionReadiness&, const DetailSessionReadiness&) = default;
};

enum class DetailChannelLifecycleAction { none, create, retainInactive, activateExisting, detach };

// What to do with the detail channel: keep an existing channel inactive while the plane is only
// blocked, detach it once the session is no longer eligible, create one only when ready.
namespace DetailChannelLifecyclePolicy {

constexpr DetailChannelLifecycleAction action(bool channelExists, bool eligible, bool ready) {
  if (!eligible) return channelExists ? DetailChannelLifecycleAction::detach : DetailChannelLifecycleAction::none;
  if (!channelExists) return ready ? DetailChannelLifecycleAction::create : DetailChannelLifecycleAction::none;
  return ready ? DetailChannelLifecycleAction::activateExisting : DetailChannelLifecycleAction::retainInactive;
}

}  // namespace DetailChannelLifecyclePolicy

enum class DetailCompositeCompletionAction { ignoreStale, markSharp, revoke };

// What to do with a tile once the tablet has composited it: nothing for an old generation, mark
// it sharp when it succeeded and is still wanted, revoke it when it failed.
namespace DetailCompositeCompletionPolicy {

constexpr DetailCompositeCompletionAction action(bool succeeded, bool current, bool stillWanted) {
  if (!current) return DetailCompositeCompletionAction::ignoreStale;
  if (!succeeded) return DetailCompositeCompletionAction::revoke;
  return stillWanted ? DetailCompositeCompletionAction::markSharp : DetailCompositeCompletionAction::ignoreStale;
}

}  // namespace DetailCompositeCompletionPolicy

}  // namespace vesk::media
