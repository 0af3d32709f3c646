#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/HostAppPhase.h"
#include "Vesk_Desktop_Host/model/HostBusyState.h"
#include "Vesk_Desktop_Host/ui/DoctorFindingContent.h"
#include "Vesk_Desktop_Host/ui/HostHeaderContent.h"
#include "Vesk_Desktop_Host/ui/HostReadinessContent.h"
#include "Vesk_Desktop_Host/ui/HostSetupStepHeader.h"
#include "Vesk_Desktop_Host/ui/HostUpdateNoticeContent.h"
#include "Vesk_Desktop_Host/ui/PairingClaimCardContent.h"
#include "core/session/readiness/DoctorFinding.h"
#include "core/session/service/VeskUpdateAuthority.h"

namespace vesk::host::ui {

// The model's values the dashboard reads, plus its one piece of view state.
struct HostDashboardState {
  HostAppPhase phase = HostAppPhase::checking;
  std::vector<session::DoctorFinding> findings;
  bool isPaired = false;
  bool sessionsEnabled = true;
  bool showsPairingClaim = false;
  bool hasPreparedIPadForSetup = false;
  std::optional<std::string> connectedDeviceName;
  bool isConnectionCheck = false;
  bool isEndingConnection = false;
  std::string pairingPayload;
  bool isClaimingPairing = false;
  std::optional<std::string> pairingError;
  // The keyring could not be asked at start: the stored registration is neither read nor given up.
  bool secretStoreUnavailable = false;
  std::optional<session::VeskUpdateNotice> updateNotice;
  HostBusyState busy;
  // The update controller has its updater, and its status text.
  bool hasUpdater = false;
  std::optional<std::string> updateStatus;
  // The owner left the permission card with its continue button (lasts until the process ends).
  bool hasReviewedPermissions = false;
  // The findings' settings links that open something on this desktop.
  OpenableSettings openableSettings;

  static HostDashboardState from(const HostAppModel& model, bool hasUpdater,
                                 const std::optional<std::string>& updateStatus, bool hasReviewedPermissions);
};

// The dashboard's content blocks; the first whose condition holds is shown.
enum class HostDashboardRow {
  iPadPreparation = 1,
  permissionSetup = 2,
  checking = 3,
  readiness = 4,
  connected = 5,
  recovery = 6,
  findings = 7,
};

// Everything the dashboard shows, as plain values: the notice, the header and one content block.
struct HostDashboardContent {
  static constexpr std::string_view kAccessibilityID = "vesk.host.dashboard";
  static constexpr std::string_view kCheckingText = "このコンピュータを確認しています";
  static constexpr int kWidth = 520;
  static constexpr int kPadding = 28;
  static constexpr int kSpacing = 20;

  std::optional<HostUpdateNoticeContent> notice;
  HostHeaderContent header;
  // Under the header while the keyring does not answer, whatever the row: the host cannot say
  // whether it is registered until it does.
  std::optional<std::string> keyringNotice;
  HostDashboardRow row = HostDashboardRow::checking;

  // Row 2.
  std::optional<HostPermissionSetupContent> permissionSetup;
  // Rows 2 and 7: the first actionRequired finding (row 2: other than the two permissions).
  std::optional<PrimaryDoctorFindingContent> primaryFinding;
  // Row 4, and its claim card when it shows one.
  std::optional<HostReadinessSectionContent> readiness;
  std::optional<PairingClaimCardContent> claimCard;
  // Row 5.
  std::optional<ConnectedCardContent> connected;
  // Row 7: step 2 "このコンピュータの設定" for a computer that is not paired, then every finding.
  std::optional<HostSetupStepHeader> stepHeader;
  std::optional<DoctorDetailsDisclosureContent> details;

  // A version finding asks for an update: it skips both setup steps.
  static bool hasBlockingVersionFinding(const HostDashboardState& state);
  static bool isPreparingIPad(const HostDashboardState& state);
  static bool isConfiguringMac(const HostDashboardState& state);
  static bool canUpdate(const HostDashboardState& state);

  static HostDashboardContent make(const HostDashboardState& state,
                                   const HostUpdateNoticeContent::DateFormatter& formatDate);

  friend bool operator==(const HostDashboardContent&, const HostDashboardContent&) = default;
};

}  // namespace vesk::host::ui
