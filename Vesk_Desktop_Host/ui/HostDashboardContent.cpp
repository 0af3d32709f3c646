/*
 * Turns the host model into the plain values the dashboard shows, in two steps. `from` copies the
 * model's current values into a snapshot, and `make` derives the notice, the header and one
 * content block from that snapshot without going back to the model. The two setup predicates are
 * evaluated before the phase is looked at, so outside a session an unpaired computer can be led
 * through setup whether its checks are running or done. The view relies on `make` having filled
 * the optionals that belong to the chosen row.
 */
#include "Vesk_Desktop_Host/ui/HostDashboardContent.h"

#include <algorithm>

namespace vesk::host::ui {
namespace {

using session::DoctorCheck;
using session::DoctorFinding;
using session::DoctorStatus;

bool isSessionPhase(HostAppPhase phase) {
  return phase == HostAppPhase::connected || phase == HostAppPhase::recovering;
}

bool isPermission(DoctorCheck check) { return check == DoctorCheck::screenCapture || check == DoctorCheck::accessibility; }

}  // namespace

// Leaves `openableSettings` at its default: the window adds the paths that open on this desktop
// after this call, and has to do so before `make`, which hands them to the findings' content.
HostDashboardState HostDashboardState::from(const HostAppModel& model, bool hasUpdater,
                                            const std::optional<std::string>& updateStatus,
                                            bool hasReviewedPermissions) {
  HostDashboardState state;
  state.phase = model.phase.get();
  state.findings = model.findings.get();
  state.isPaired = model.isPaired.get();
  state.sessionsEnabled = model.sessionsEnabled.get();
  state.showsPairingClaim = model.showsPairingClaim.get();
  state.hasPreparedIPadForSetup = model.hasPreparedIPadForSetup.get();
  state.connectedDeviceName = model.connectedDeviceName.get();
  state.isConnectionCheck = model.isConnectionCheck.get();
  state.isEndingConnection = model.isEndingConnection.get();
  state.pairingPayload = model.pairingPayload.get();
  state.isClaimingPairing = model.isClaimingPairing.get();
  state.pairingError = model.pairingError.get();
  state.secretStoreUnavailable = model.isSecretStoreUnavailable.get();
  state.updateNotice = model.updateNotice.get();
  state.busy = model.busyState();
  state.hasUpdater = hasUpdater;
  state.updateStatus = updateStatus;
  state.hasReviewedPermissions = hasReviewedPermissions;
  return state;
}

bool HostDashboardContent::hasBlockingVersionFinding(const HostDashboardState& state) {
  // The status matters as much as the check: a version finding with another status leaves the
  // setup steps in place.
  return std::any_of(state.findings.begin(), state.findings.end(), [](const DoctorFinding& f) {
    return f.check == DoctorCheck::version && f.status == DoctorStatus::actionRequired;
  });
}

bool HostDashboardContent::isPreparingIPad(const HostDashboardState& state) {
  return !state.isPaired && !state.hasPreparedIPadForSetup && !state.showsPairingClaim &&
         !isSessionPhase(state.phase) && !hasBlockingVersionFinding(state);
}

// Takes over where `isPreparingIPad` ends. The two need opposite values of
// `hasPreparedIPadForSetup`, so they never hold together.
bool HostDashboardContent::isConfiguringMac(const HostDashboardState& state) {
  if (state.isPaired || !state.hasPreparedIPadForSetup || state.showsPairingClaim || isSessionPhase(state.phase) ||
      hasBlockingVersionFinding(state)) {
    return false;
  }
  const bool permissionMissing = std::any_of(state.findings.begin(), state.findings.end(), [](const DoctorFinding& f) {
    return isPermission(f.check) && f.status == DoctorStatus::actionRequired;
  });
  // Both conditions have to clear before this step is left. After the continue button, an
  // accessibility finding that is still `actionRequired` keeps the step; with no permission
  // missing, the step still waits for the button.
  return !state.hasReviewedPermissions || permissionMissing;
}

bool HostDashboardContent::canUpdate(const HostDashboardState& state) {
  return !state.busy.isBusy() && state.hasUpdater;
}

HostDashboardContent HostDashboardContent::make(const HostDashboardState& state,
                                                const HostUpdateNoticeContent::DateFormatter& formatDate) {
  HostDashboardContent content;
  if (state.updateNotice) {
    content.notice = HostUpdateNoticeContent::make(*state.updateNotice, canUpdate(state), state.updateStatus, formatDate);
  }
  const bool preparing = isPreparingIPad(state);
  const bool configuring = isConfiguringMac(state);
  content.header = HostHeaderContent::make(state.phase, state.isPaired, preparing, configuring);
  if (state.secretStoreUnavailable) content.keyringNotice = std::string(HostAppModel::kSecretStoreWaitText);

  // Picks by the order of `findings`, not by severity. With a screenCapture finding followed by
  // another check, both `actionRequired`, false gives the first and true the second. The pointer
  // leads into `state.findings`, so it is used within this call and not stored.
  const auto firstActionRequired = [&](bool skipPermissions) -> const DoctorFinding* {
    for (const DoctorFinding& finding : state.findings) {
      if (finding.status != DoctorStatus::actionRequired) continue;
      if (skipPermissions && isPermission(finding.check)) continue;
      return &finding;
    }
    return nullptr;
  };

  // The order of these branches decides between rows whose conditions overlap: an unpaired
  // computer in phase `checking` with no iPad prepared gets the preparation row, not the checking
  // indicator.
  if (preparing) {
    content.row = HostDashboardRow::iPadPreparation;
  } else if (configuring) {
    content.row = HostDashboardRow::permissionSetup;
    // This row can appear in phases other than `ready`, so the card is told separately whether the
    // phase is `checking` or `ready`.
    content.permissionSetup = HostPermissionSetupContent::make(state.findings, state.phase == HostAppPhase::checking,
                                                               state.phase == HostAppPhase::ready, state.openableSettings);
    if (const DoctorFinding* primary = firstActionRequired(true)) {
      content.primaryFinding = PrimaryDoctorFindingContent::make(*primary, true, state.openableSettings);
    }
  } else if (state.phase == HostAppPhase::checking) {
    content.row = HostDashboardRow::checking;
  } else if (state.phase == HostAppPhase::ready) {
    content.row = HostDashboardRow::readiness;
    content.readiness =
        HostReadinessSectionContent::make(state.isPaired, state.showsPairingClaim, state.sessionsEnabled, state.findings,
                                          state.openableSettings);
    // The readiness section decides which card is shown, so the claim card is derived from its
    // result and not from the pairing flags again.
    if (content.readiness->card == HostReadinessSectionContent::Card::pairingClaim) {
      content.claimCard = PairingClaimCardContent::make(state.pairingPayload, state.isClaimingPairing,
                                                        state.pairingError, content.readiness->claimHasCancel);
    }
  } else if (state.phase == HostAppPhase::connected && state.connectedDeviceName) {
    // The device name is a condition for this row but is not part of the card. While it is unset,
    // a connected phase falls through to the findings row.
    content.row = HostDashboardRow::connected;
    content.connected = ConnectedCardContent::make(state.isConnectionCheck, state.isEndingConnection);
  } else if (state.phase == HostAppPhase::recovering) {
    content.row = HostDashboardRow::recovery;
  } else {
    content.row = HostDashboardRow::findings;
    if (!state.isPaired) content.stepHeader = HostSetupStepHeader{2, "このコンピュータの設定"};
    if (const DoctorFinding* primary = firstActionRequired(false)) {
      content.primaryFinding = PrimaryDoctorFindingContent::make(*primary, !state.isPaired, state.openableSettings);
    }
    // Set even when no finding needs action, because the view dereferences it for this row without
    // a test.
    content.details = DoctorDetailsDisclosureContent::make(state.findings, state.openableSettings);
  }
  return content;
}

}  // namespace vesk::host::ui
