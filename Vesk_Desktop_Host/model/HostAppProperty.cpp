/*
 * Gives each observed model property its text name by using the enumerator's value as an index
 * into a table.
 */
#include "Vesk_Desktop_Host/model/HostAppProperty.h"

#include <array>

namespace vesk::host {
namespace {

// Order must match the enum: isPaired has value 8 and reads the ninth entry. A missing name still
// compiles, shifts those after it and leaves an empty one at the end.
constexpr std::array<std::string_view, kHostAppPropertyCount> kNames = {
    "phase",
    "findings",
    "launchAtLoginEnabled",
    "keepsMacAwake",
    "pairingPayload",
    "pairingError",
    "registrationError",
    "isUpdatingRegistration",
    "isPaired",
    "sessionsEnabled",
    "connectedDeviceName",
    "isEndingConnection",
    "showsPairingClaim",
    "hasPreparedIPadForSetup",
    "isClaimingPairing",
    "isConnectionCheck",
    "isShuttingDown",
    "isPreparingAppUpdate",
    "hostUpdateURL",
    "minimumPadBuild",
    "updateNotice",
    "identity",
    "fusionFeatures",
    "retinaFlowApplyEnabled",
    "presenceAuthority",
    "presenceTask",
    "hasObservedPresencePath",
    "presenceNetworkAvailable",
    "tokenRefreshTask",
    "doctorTask",
    "doctorRuns",
    "tokenRefreshRetryCount",
    "activeSessionID",
    "sessionLifecycle",
    "sessionTeardownTask",
    "isSecretStoreUnavailable",
};

}  // namespace

std::string_view propertyName(HostAppProperty property) {
  // A negative value becomes a huge index, so the one bound check covers it too.
  const auto index = static_cast<std::size_t>(property);
  return index < kNames.size() ? kNames[index] : std::string_view("unknown");
}

}  // namespace vesk::host
