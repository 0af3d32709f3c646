// The service configuration refresh and the update-policy loop.
#include <algorithm>

#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "core/runtime/Sleep.h"
#include "core/session/readiness/DoctorEngine.h"

namespace vesk::host {

using runtime::Task;

namespace {

// No notice at all counts as not required.
bool isRequired(const std::optional<session::VeskUpdateNotice>& notice) { return notice && notice->isRequired(); }

// Matches on the check alone, so version findings go whatever their status, including those a
// readiness run produced.
void removeVersionFindings(std::vector<session::DoctorFinding>& findings) {
  std::erase_if(findings, [](const session::DoctorFinding& finding) {
    return finding.check == session::DoctorCheck::version;
  });
}

session::DoctorFinding versionFinding() {
  return session::DoctorFinding{session::DoctorCheck::version, session::DoctorStatus::actionRequired,
                                std::string(HostAppModel::kVersionFindingTitle),
                                std::string(HostAppModel::kVersionFindingDetail),
                                session::DoctorAction::openHelp(std::string(session::DoctorEngine::kUpdateHelpTopic))};
}

}  // namespace

// Returns true only if the configuration arrived, no update is required and sessions are enabled.
// A failed fetch returns false and leaves every property as it was.
Task<bool> HostAppModel::refreshServiceConfiguration() {
  thread_.check();
  Task<CloudResult<session::VeskServiceConfiguration>> fetching =
      api_->requestServiceConfiguration(kConfigurationTimeoutSeconds);
  CloudResult<session::VeskServiceConfiguration> fetched = co_await fetching;
  if (!fetched) co_return false;
  const std::stop_token stop = co_await runtime::currentStopToken();
  // Checked after the fetch because a stop, shutdown or new session may have come during it; the
  // reply is then dropped.
  if (stop.stop_requested() || isShuttingDown.get() || activeSessionID.get()) co_return false;
  const session::VeskServiceConfiguration& configuration = fetched.value();

  // Read before the notice is replaced, since the change from required to not required can't be
  // seen afterwards.
  const bool wasRequired = isRequired(updateNotice.get());
  updateNotice.set(session::VeskUpdateAuthority::notice(configuration, session::VeskClientPlatform::host,
                                                        currentBuildNumber(), kLocalProtocolMajor));
  hostUpdateURL.set(configuration.hostUpdateURL);
  minimumPadBuild.set(configuration.minimumPadBuild);
  sessionsEnabled.set(configuration.sessionsEnabled.value_or(true));

  const bool required = isRequired(updateNotice.get());
  if (required) {
    // A fresh copy at the front on every refresh that finds the update required.
    findings.mutate(removeVersionFindings);
    // Old version findings were removed just above, so repeated refreshes never pile up
    // duplicates.
    findings.mutate([](std::vector<session::DoctorFinding>& list) { list.insert(list.begin(), versionFinding()); });
    if (phase.get() != Phase::actionRequired) phase.set(Phase::actionRequired);
  } else if (wasRequired) {
    // Only when the requirement has just been lifted is the phase worked out again from the
    // remaining findings. If no update was required before or now, findings and phase stay
    // untouched.
    findings.mutate(removeVersionFindings);
    setPhaseFromFindings();
  }
  evaluatePresence(Trigger::stateChanged);
  // A required update outweighs the service's sessions flag.
  co_return required ? false : sessionsEnabled.get();
}

// Sleeps before it refreshes, so the first refresh comes one full interval after the start.
Task<void> HostAppModel::runUpdatePolicyLoop() {
  for (;;) {
    const std::stop_token stop = co_await runtime::currentStopToken();
    if (stop.stop_requested()) co_return;
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kUpdatePolicyInterval);
    if (slept == runtime::SleepOutcome::cancelled) co_return;
    // Once shutdown has begun the loop is over for the rest of the process.
    if (isShuttingDown.get()) co_return;
    // During a session or a readiness run this turn is skipped, not postponed; the next try is an
    // interval later. A failed refresh waits the same way.
    if (!activeSessionID.get() && phase.get() != Phase::checking) {
      Task<bool> refreshing = refreshServiceConfiguration();
      (void)co_await refreshing;
    }
  }
}

}  // namespace vesk::host
