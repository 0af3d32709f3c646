/*
 * Chooses the readiness section's card from the pairing and session flags, then gathers the
 * warnings to show below it.
 */
#include "Vesk_Desktop_Host/ui/HostReadinessContent.h"

namespace vesk::host::ui {

HostReadinessSectionContent HostReadinessSectionContent::make(bool isPaired, bool showsPairingClaim,
                                                              bool sessionsEnabled,
                                                              const std::vector<session::DoctorFinding>& findings,
                                                              const OpenableSettings& openable) {
  HostReadinessSectionContent content;
  // An open claim wins over the paired state: paired with a claim gives the claim card with
  // cancel, unpaired gives it without, and `sessionsEnabled` then has no influence.
  if (!isPaired || showsPairingClaim) {
    content.card = Card::pairingClaim;
    content.header = HostSetupStepHeader{2, "iPadとこのコンピュータを接続"};
    content.claimHasCancel = isPaired;
  } else {
    content.card = sessionsEnabled ? Card::ready : Card::registered;
  }
  std::vector<session::DoctorFinding> warnings;
  for (const session::DoctorFinding& finding : findings) {
    if (finding.status == session::DoctorStatus::warning) warnings.push_back(finding);
  }
  if (!warnings.empty()) content.warnings = DoctorDetailsDisclosureContent::make(warnings, openable);
  return content;
}

}  // namespace vesk::host::ui
