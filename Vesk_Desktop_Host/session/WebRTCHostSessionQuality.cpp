// The session's experimental media features: the 45 s runtime-configuration refresh and its
// application, the adaptive-fusion run, and RetinaFlow's media mode with its apply authority.
// With the released features only the fast lane exists, so RetinaFlow stays off and adaptive
// fusion runs in shadow; the machinery is complete for the features the release keeps back.
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/StringEnum.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

using media::FusionFeatures;
using media::FusionRetinaFlowMode;
using media::RetinaFlowApplyAuthorityReason;

// Without RetinaFlow the apply flag is ignored and the one reason is requestedOff. With it, the
// flag picks the reason: on but not allowed to apply gives requestedShadow, on and allowed gives
// stabilizing.
std::set<RetinaFlowApplyAuthorityReason> reasonsFor(bool retinaFlow, bool applyEnabled) {
  if (!retinaFlow) return {RetinaFlowApplyAuthorityReason::requestedOff};
  return {applyEnabled ? RetinaFlowApplyAuthorityReason::stabilizing : RetinaFlowApplyAuthorityReason::requestedShadow};
}

}  // namespace

// --- Runtime configuration ---

void WebRTCHostSession::startRuntimeConfigurationRefresh() {
  // The member holds one loop at a time, so the loop of an earlier start is retired before its
  // handle is overwritten.
  retire(runtimeConfigurationRefreshTask_);
  runtimeConfigurationRefreshTask_ = runRuntimeConfigurationRefresh();
  runtimeConfigurationRefreshTask_.start(executor_);
}

// Sleeps, then waits for the refresh to finish before sleeping again, so this loop never has two
// fetches in flight. A fetch that takes 2 s therefore puts the next one 47 s after it began, not
// 45.
runtime::Task<void> WebRTCHostSession::runRuntimeConfigurationRefresh() {
  const std::stop_token token = co_await runtime::currentStopToken();
  // The schedule is the clock's, not the fetch's: the first fetch is one period after the start.
  for (;;) {
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kRuntimeConfigurationRefreshInterval);
    if (slept == runtime::SleepOutcome::cancelled) {
      co_return;
    }
    // A stop can arrive as the sleep runs out, in which case the outcome is not cancelled; the
    // token is asked as well before a fetch begins.
    if (token.stop_requested()) co_return;
    co_await refreshRuntimeConfiguration();
  }
}

// Fetches the configuration and leaves the result in pendingRuntimeFusionConfiguration_ instead of
// applying it here, because a profile transition or an authority change may be running. A newer
// result replaces one that still waits, so the latest wins.
runtime::Task<void> WebRTCHostSession::refreshRuntimeConfiguration() {
  const std::stop_token token = co_await runtime::currentStopToken();
  // The local copy keeps the service alive across the fetch even if the session lets go of api_
  // meanwhile.
  std::shared_ptr<SessionCloud> api = api_;
  if (isStopping_ || !api) co_return;
  runtime::Task<runtime::Result<std::optional<SessionCloud::RetinaFusion>, std::string>> fetching =
      api->requestRuntimeConfiguration();
  const runtime::Result<std::optional<SessionCloud::RetinaFusion>, std::string> fetched = co_await fetching;
  // The session may have begun to stop during the fetch; a late answer must not leave new work
  // pending.
  if (token.stop_requested() || isStopping_) co_return;
  if (fetched) {
    FusionFeatures features;
    // An answer without this block is a success too: the features stay empty and go through the
    // release policy like any other set.
    if (const std::optional<SessionCloud::RetinaFusion>& block = *fetched) {
      if (block->fastLaneEnabled) features = features | FusionFeatures::fastLane;
      if (block->retinaFlowEnabled) features = features | FusionFeatures::retinaFlow;
      if (block->customH264Enabled) features = features | FusionFeatures::customH264;
      if (block->hevcEnabled) features = features | FusionFeatures::hevc;
      if (block->detailEnabled) features = features | FusionFeatures::detail;
    }
    // Applying RetinaFlow is never taken from the document: the host requests shadow at most.
    pendingRuntimeFusionConfiguration_ = RuntimeFusionConfiguration{release_.sessionFeatures(features), false};
  } else {
    // A service that cannot be asked mid-session leaves no experimental feature running.
    logger_.error("runtime_config_refresh_failed; applying fixed stock H264: %{public}s", fetched.error());
    pendingRuntimeFusionConfiguration_ = RuntimeFusionConfiguration{};
  }
  scheduleRuntimeConfigurationApplication();
}

// Starts the application unless something it must not overlap is running. Returning early loses
// nothing: the configuration stays pending, and a running application, the end of one, or
// drainPendingQualityReconfiguration picks it up.
void WebRTCHostSession::scheduleRuntimeConfigurationApplication() {
  if (isStopping_ || videoProfileTransitionInProgress() || retinaFlowAuthorityTask_.valid() ||
      !pendingRuntimeFusionConfiguration_ || runtimeConfigurationApplicationTask_.valid()) {
    return;
  }
  runtimeConfigurationApplicationTask_ = runRuntimeConfigurationApplication();
  runtimeConfigurationApplicationTask_.start(executor_);
}

runtime::Task<void> WebRTCHostSession::runRuntimeConfigurationApplication() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested() && !videoProfileTransitionInProgress() && pendingRuntimeFusionConfiguration_) {
    // The pending slot is emptied before the wait, so a configuration that arrives while this one
    // is applied is kept and taken in the next round.
    const RuntimeFusionConfiguration next = *std::exchange(pendingRuntimeFusionConfiguration_, std::nullopt);
    runtime::Task<void> applying = applyRuntimeFusionConfiguration(next);
    co_await applying;
  }
  // From inside the task: it runs on to its end.
  runtimeConfigurationApplicationTask_ = {};
  if (token.stop_requested()) co_return;
  // This works only after the handle above was cleared, since a valid handle makes the scheduler
  // return at once.
  scheduleRuntimeConfigurationApplication();
  scheduleRetinaFlowAuthorityApplication();
}

// Switches the session to a new feature set: input forwarding and the detail plane first, then
// RetinaFlow's media back to shadow or off, and last a new generation for the gate and the
// coordinator.
runtime::Task<void> WebRTCHostSession::applyRuntimeFusionConfiguration(RuntimeFusionConfiguration configuration) {
  const std::stop_token token = co_await runtime::currentStopToken();
  if (isStopping_) co_return;
  const FusionFeatures old = release_.sessionFeatures(enabledFusionFeatures_);
  // An unchanged set ends here, which spares the running session a reset at each refresh: fast
  // lane running and fast lane fetched changes nothing. A request to apply RetinaFlow goes on even
  // with equal features.
  if (!configuration.retinaFlowApplyEnabled && configuration.features == old) co_return;
  enabledFusionFeatures_ = configuration.features;
  configureInputActivityForwarding();
  detailFusionCoordinator_->setFeatureFlagEnabled(configuration.features.contains(FusionFeatures::detail));
  // An authority still waiting was decided under the old features and must not be applied over the
  // reset below.
  pendingRetinaFlowAuthority_.reset();

  const bool on = configuration.features.contains(FusionFeatures::retinaFlow);
  runtime::Task<void> resetting =
      applyRetinaFlowAuthority(on ? FusionRetinaFlowMode::shadow : FusionRetinaFlowMode::off,
                               kRetinaFlowMaximumTotalBitrateBps, reasonsFor(on, configuration.retinaFlowApplyEnabled),
                               "config_reset");
  co_await resetting;
  if (token.stop_requested() || isStopping_) co_return;

  const std::uint64_t generation = ++adaptiveFusionConfigurationGeneration_;
  retinaFlowAuthorityGate_.reset();
  // Zero means that adaptive fusion is not running; the gate then stays reset.
  if (adaptiveFusionLifecycleGeneration_ != 0) {
    retinaFlowAuthorityGate_.begin(adaptiveFusionLifecycleGeneration_, generation);
  }
  const FusionRetinaFlowMode requested = requestedRetinaFlowMode();
  adaptiveFusionCoordinator_->reconfigure(configuration.features, requested, adaptiveFusionLifecycleGeneration_,
                                          generation);
  logger_.info("runtime_retina_flow_request=%{public}s->%{public}s health_cooldown_reset=true",
               old.contains(FusionFeatures::retinaFlow) ? "shadow" : "off", media::rawValue(requested));
}

// Runs until no reconfiguration can be started or waited for. The configuration goes before the
// authority, since applying it discards a pending authority. During a profile transition nothing
// new is scheduled, and what is pending stays so.
runtime::Task<void> WebRTCHostSession::drainPendingQualityReconfiguration() {
  while (!isStopping_) {
    if (!videoProfileTransitionInProgress() && !retinaFlowAuthorityTask_.valid() && pendingRuntimeFusionConfiguration_) {
      scheduleRuntimeConfigurationApplication();
    }
    if (runtimeConfigurationApplicationTask_.valid()) {
      auto applied = runtimeConfigurationApplicationTask_.join();
      co_await applied;
      // The application may have scheduled a successor as it ended. Only a finished handle is
      // cleared; a live one is waited for in the next round.
      if (runtimeConfigurationApplicationTask_.done()) runtimeConfigurationApplicationTask_ = {};
      continue;
    }
    if (!videoProfileTransitionInProgress() && !pendingRuntimeFusionConfiguration_ && pendingRetinaFlowAuthority_) {
      scheduleRetinaFlowAuthorityApplication();
    }
    if (retinaFlowAuthorityTask_.valid()) {
      auto applied = retinaFlowAuthorityTask_.join();
      co_await applied;
      if (retinaFlowAuthorityTask_.done()) retinaFlowAuthorityTask_ = {};
      continue;
    }
    co_return;
  }
}

// --- Adaptive fusion ---

void WebRTCHostSession::startAdaptiveFusion() {
  const std::uint64_t configuration = ++adaptiveFusionConfigurationGeneration_;
  const AdaptiveFusionHostStart started =
      adaptiveFusionCoordinator_->start(enabledFusionFeatures_, requestedRetinaFlowMode(), configuration);
  adaptiveFusionLifecycleGeneration_ = started.lifecycleGeneration;
  // The gate must know both generations before the initial decision is evaluated. That decision
  // comes back from start itself, as the callback is installed only afterwards.
  retinaFlowAuthorityGate_.begin(adaptiveFusionLifecycleGeneration_, configuration);
  if (started.initialDecision) evaluateRetinaFlowAuthority(*started.initialDecision);
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  runtime::Executor* main = &executor_;
  // The decision is copied into a task on the main executor, where the session's state may be
  // touched. The weak pointer keeps the coordinator, which the session owns, from holding the
  // session alive.
  adaptiveFusionCoordinator_->onDecision = [weak, main](const media::AdaptiveFusionShadowDecision& decision) {
    main->post([weak, decision] {
      if (auto self = weak.lock()) self->evaluateRetinaFlowAuthority(decision);
    });
  };
}

void WebRTCHostSession::observeContentStateLater(media::RetinaFlowState state) {
  if (adaptiveFusionLifecycleGeneration_ == 0) return;
  std::weak_ptr<WebRTCHostSession> weak = weak_from_this();
  // The generation is read now, not when the task runs: a state seen in lifecycle 3 is still
  // reported as 3 if the session has moved on to 4.
  const std::uint64_t generation = adaptiveFusionLifecycleGeneration_;
  executor_.post([weak, state, generation] {
    if (auto self = weak.lock()) self->adaptiveFusionCoordinator_->observeContentState(state, generation);
  });
}

runtime::Task<void> WebRTCHostSession::stopQualityAdaptation() {
  // Zeroed before the first wait, so that content and thermal changes arriving during the stop no
  // longer reach adaptive fusion.
  adaptiveFusionLifecycleGeneration_ = 0;
  retinaFlowAuthorityGate_.reset();
  pendingRetinaFlowAuthority_.reset();
  retire(runtimeConfigurationRefreshTask_);
  pendingRuntimeFusionConfiguration_.reset();
  // Each applier ends before the media goes off: none may start RetinaFlow again after it.
  for (runtime::Task<void>* task : {&retinaFlowAuthorityTask_, &runtimeConfigurationApplicationTask_}) {
    if (!task->valid()) continue;
    task->cancel();
    // Cancelling only asks a task to end, so a running one is joined; one that never started or is
    // already done has nothing to wait for.
    if (task->started() && !task->done()) {
      auto ending = task->join();
      co_await ending;
    }
    *task = {};
  }
  runtime::Task<void> deactivating = deactivateRetinaFlowMedia();
  co_await deactivating;
  adaptiveFusionCoordinator_->stop();
  adaptiveFusionCoordinator_->onDecision = nullptr;
  endThermalObservation();
}

}  // namespace vesk::host
