#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::host {

// The observed properties of `HostAppModel`, in declaration order. Observers are told which
// one changed; views map them to their own refreshes.
enum class HostAppProperty {
  phase,
  findings,
  launchAtLoginEnabled,
  keepsMacAwake,
  pairingPayload,
  pairingError,
  registrationError,
  isUpdatingRegistration,
  isPaired,
  sessionsEnabled,
  connectedDeviceName,
  isEndingConnection,
  showsPairingClaim,
  hasPreparedIPadForSetup,
  isClaimingPairing,
  isConnectionCheck,
  isShuttingDown,
  isPreparingAppUpdate,
  hostUpdateURL,
  minimumPadBuild,
  updateNotice,
  identity,
  fusionFeatures,
  retinaFlowApplyEnabled,
  presenceAuthority,
  presenceTask,
  hasObservedPresencePath,
  presenceNetworkAvailable,
  tokenRefreshTask,
  doctorTask,
  doctorRuns,
  tokenRefreshRetryCount,
  activeSessionID,
  sessionLifecycle,
  sessionTeardownTask,
  isSecretStoreUnavailable,
};

inline constexpr std::size_t kHostAppPropertyCount =
    static_cast<std::size_t>(HostAppProperty::isSecretStoreUnavailable) + 1;

// The property's name as the model declares it ("isPaired").
std::string_view propertyName(HostAppProperty property);

}  // namespace vesk::host
