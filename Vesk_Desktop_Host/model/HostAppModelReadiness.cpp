// Readiness runs: configuration, version decision, permission and relay probes, findings.
#include <algorithm>

#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "core/session/readiness/DoctorEngine.h"
#include "core/session/service/VeskCompatibilityAuthority.h"

namespace vesk::host {

using runtime::Task;
using session::DoctorRunAuthority;
using session::VeskServiceConfiguration;

// Cancels the previous run, takes a fresh token, starts performReadinessRun as its own task and
// waits for it. The token, not the task handle, decides whether a run may still publish its
// results.
Task<void> HostAppModel::runReadinessCheck() {
  thread_.check();
  if (isShuttingDown.get()) co_return;
  // A run never overlaps a session; one already in flight is left alone.
  if (activeSessionID.get()) co_return;
  // The old run is stopped before the new token is taken; whichever await it is suspended in,
  // runIsCurrent then turns it away.
  doctorTask.get().cancel();
  DoctorRunAuthority::Token token;
  doctorRuns.mutate([&token](DoctorRunAuthority& runs) { token = runs.begin(); });
  if (phase.get() != Phase::checking) phase.set(Phase::checking);
  // Only the field keeps the handle: a newer run that replaces it stops this one at once, and
  // the wait below then ends.
  auto joining = [&] {
    TaskHandle handle = TaskHandle::start(performReadinessRun(token), executor_);
    doctorTask.set(handle);
    return handle.join();
  }();
  co_await joining;
  // A run that was replaced also gets here once its wait ends. Comparing generations keeps it from
  // clearing the handle of the newer run.
  if (doctorRuns.get().generation() == token.generation && doctorTask.get()) doctorTask.set({});
}

void HostAppModel::cancelReadinessRun() {
  thread_.check();
  // Invalidating the token as well as cancelling means that a run already past its last suspension
  // point check still cannot publish.
  doctorRuns.mutate([](DoctorRunAuthority& runs) { runs.invalidate(); });
  doctorTask.get().cancel();
  doctorTask.set({});
}

// True while the token is the latest, no stop was requested and no session is active. Ask again
// after every wait, since each of the three can change while a run is suspended.
bool HostAppModel::runIsCurrent(DoctorRunAuthority::Token token, const std::stop_token& run) const {
  return doctorRuns.get().isCurrent(token) && !run.stop_requested() && !activeSessionID.get();
}

Task<void> HostAppModel::performReadinessRun(DoctorRunAuthority::Token token) {
  Task<CloudResult<VeskServiceConfiguration>> fetching = api_->requestServiceConfiguration(kConfigurationTimeoutSeconds);
  CloudResult<VeskServiceConfiguration> fetched = co_await fetching;
  // Any failure means "no configuration"; the findings say so, and name the proxy when it was in
  // the way.
  std::optional<VeskServiceConfiguration> configuration;
  std::optional<session::ServiceProxyFailure> proxyFailure;
  if (fetched) {
    configuration = std::move(fetched).value();
  } else {
    proxyFailure = fetched.error().proxyFailure();
  }
  const std::stop_token stop = co_await runtime::currentStopToken();
  // Everything below writes shared properties, so a run superseded during the fetch must leave
  // here, before it overwrites newer values.
  if (!runIsCurrent(token, stop)) co_return;

  const std::int64_t build = currentBuildNumber();
  // Without a configuration the URL is cleared and the fusion features go back to their defaults,
  // while the update notice, the sessions flag and the minimum pad build keep their last known
  // values.
  hostUpdateURL.set(configuration ? configuration->hostUpdateURL : std::nullopt);
  if (configuration) {
    updateNotice.set(session::VeskUpdateAuthority::notice(*configuration, session::VeskClientPlatform::host, build,
                                                          kLocalProtocolMajor));
    sessionsEnabled.set(configuration->sessionsEnabled.value_or(true));
    minimumPadBuild.set(configuration->minimumPadBuild);
    const media::FusionFeatures requested = configuration->retinaFusion
                                                ? media::FusionFeatures::fromServiceFlags(*configuration->retinaFusion)
                                                : media::FusionFeatures();
    fusionFeatures.set(release_.sessionFeatures(requested));
  } else {
    fusionFeatures.set(media::FusionFeatures());
  }
  // Applying RetinaFlow is not released, whatever the service says.
  retinaFlowApplyEnabled.set(false);

  // A missing configuration counts as compatible, so a failed fetch is reported as unreachable
  // signaling and not also as a version problem.
  const bool compatible = !configuration || session::VeskCompatibilityAuthority::evaluate(
                                                *configuration, session::VeskClientPlatform::host, build,
                                                kLocalProtocolMajor)
                                                    .kind == session::VeskCompatibilityDecision::Kind::compatible;
  logger_.info("Version check protocol=%{public}u build=%{public}ld minimum=%{public}ld compatible=%{bool,public}d",
               configuration ? configuration->protocolMajor : std::uint32_t{0}, build,
               configuration ? configuration->minimumHostBuild : std::int64_t{0}, compatible);

  // The relay probe runs beside the permission probe; it ends with this run.
  Task<std::optional<bool>> relay = probeRelay(configuration);
  // Started explicitly so that it progresses while the permission probe is awaited.
  relay.start(executor_);
  // Declared after the relay task and so destroyed before it, which keeps the captured reference
  // valid. If stop was already requested, the callback runs at once.
  std::stop_callback cancelRelay(stop, [&relay] { relay.cancel(); });
  Task<session::DoctorProbeSnapshot> probing = makeReadinessSnapshot(configuration, compatible);
  session::DoctorProbeSnapshot snapshot = co_await probing;
  snapshot.signalingProxyFailure = proxyFailure;
  // The result is read only after the join.
  co_await relay.join();
  const std::optional<bool> turnReachable = relay.result();
  finishReadinessCheck(token, snapshot, turnReachable, stop);
}

Task<session::DoctorProbeSnapshot> HostAppModel::makeReadinessSnapshot(std::optional<VeskServiceConfiguration> configuration,
                                                                        bool versionCompatible) {
  // With no configuration, signaling is unreachable but the service still counts as available;
  // only an explicit sessionsEnabled of false makes it unavailable.
  const bool signalingReachable = configuration.has_value();
  const bool serviceAvailable = !configuration || configuration->sessionsEnabled.value_or(true);
  Task<session::DoctorProbeSnapshot> probing =
      permissionProbe_->evaluate(signalingReachable, serviceAvailable, versionCompatible);
  co_return co_await probing;
}

// Three answers: no value when the host is unpaired or has no configuration, so nothing was asked;
// false when the request failed or the reply holds no relay; true otherwise.
Task<std::optional<bool>> HostAppModel::probeRelay(std::optional<VeskServiceConfiguration> configuration) {
  if (!isPaired.get() || !configuration) co_return std::nullopt;
  // No session yet: the request carries no session identifier.
  Task<CloudResult<TURNResponse>> requesting = api_->requestTURNCredentials(std::nullopt, kRelayProbeTimeoutSeconds);
  CloudResult<TURNResponse> reply = co_await requesting;
  if (!reply) co_return false;
  co_return reply->hasRelay();
}

void HostAppModel::finishReadinessCheck(DoctorRunAuthority::Token token, session::DoctorProbeSnapshot snapshot,
                                        std::optional<bool> turnReachable, std::stop_token run) {
  thread_.check();
  // The probes suspended the run, so its right to publish is checked once more. A stale run leaves
  // findings and phase as they are.
  if (!runIsCurrent(token, run)) return;
  snapshot.turnReachable = turnReachable;
  // Findings come first because the phase is derived from them, and presence is evaluated last so
  // that it sees both.
  findings.set(session::DoctorEngine::evaluate(snapshot));
  setPhaseFromFindings();
  evaluatePresence(Trigger::stateChanged);
}

void HostAppModel::setPhaseFromFindings() {
  const auto& current = findings.get();
  // One finding with actionRequired is enough: of three findings with one such, the phase is
  // actionRequired. An empty list gives ready.
  const bool actionRequired = std::any_of(current.begin(), current.end(), [](const session::DoctorFinding& finding) {
    return finding.status == session::DoctorStatus::actionRequired;
  });
  phase.set(actionRequired ? Phase::actionRequired : Phase::ready);
}

}  // namespace vesk::host
