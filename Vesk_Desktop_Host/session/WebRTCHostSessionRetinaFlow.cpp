// RetinaFlow media for the session: its mode per plan, the apply authority that adaptive fusion's
// decisions grant, and what the session does with the coordinator's applications.
#include <algorithm>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "core/media/live/StringEnum.h"

namespace vesk::host {
namespace {

using media::FusionFeatures;
using media::FusionRetinaFlowMode;
using media::RetinaFlowApplyAuthorityReason;

}  // namespace

// The mode the session asks for, not the one in force: the authority gate takes it as input, and
// the granted mode is kept in effectiveRetinaFlowAuthorityMode_. A missing feature flag wins over
// everything; with the flag set and requestsActiveRetinaFlow false, the result is shadow.
media::FusionRetinaFlowMode WebRTCHostSession::requestedRetinaFlowMode() const {
  if (!release_.sessionFeatures(enabledFusionFeatures_).contains(FusionFeatures::retinaFlow)) {
    return FusionRetinaFlowMode::off;
  }
  return release_.requestsActiveRetinaFlow ? FusionRetinaFlowMode::active : FusionRetinaFlowMode::shadow;
}

// Brings coordinator and capture analysis in line with the effective authority mode for this plan.
// The caller sets that mode first, as it is read here and copied into
// configuredRetinaFlowMediaMode_. Any profile but retina ends in the off branch, whatever the
// mode.
void WebRTCHostSession::applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan) {
  thread_.check();
  // A waiting application was decided under the earlier plan, so it is not carried over.
  pendingRetinaFlowApplication_.reset();
  const bool runs = plan.profile == media::VideoStreamProfile::retina &&
                    enabledFusionFeatures_.contains(FusionFeatures::retinaFlow) &&
                    effectiveRetinaFlowAuthorityMode_ != FusionRetinaFlowMode::off;
  if (runs) {
    const bool active = effectiveRetinaFlowAuthorityMode_ == FusionRetinaFlowMode::active;
    // The baseline both limits what later decisions may ask for and is the plan the session goes
    // back to afterwards.
    retinaFlowBaselinePlan_ = plan;
    // Each application carries the epoch of its coordinator run; handleRetinaFlowApplication drops
    // those whose epoch differs from the one stored here.
    activeRetinaFlowEpoch_ = retinaFlowCoordinator_->start(
        plan, active ? RetinaFlowHostApplicationMode::active : RetinaFlowHostApplicationMode::shadow,
        retinaFlowAuthorityMaximumTotalBitrateBps_, retinaFlowAuthorityReasons_, {1, 1, 0});
    if (capture_) capture_->setRetinaFlowAnalysisEnabled(true);
    configuredRetinaFlowMediaMode_ = effectiveRetinaFlowAuthorityMode_;
    logger_.info("retina_flow_mode=%{public}s adaptive_health_gate_15s_connected=true", active ? "active" : "shadow");
  } else {
    if (capture_) capture_->setRetinaFlowAnalysisEnabled(false);
    retinaFlowBaselinePlan_.reset();
    activeRetinaFlowEpoch_ = retinaFlowCoordinator_->stop();
    configuredRetinaFlowMediaMode_ = FusionRetinaFlowMode::off;
    // With the coordinator stopped no further decision sets the content state, so it is put back
    // to motion.
    observeContentStateLater(media::RetinaFlowState::motion);
    if (plan.profile == media::VideoStreamProfile::retina) logger_.info("retina_flow_disabled_by_feature_flag");
  }
  syncDetailFusionPlan();
}

// Ends RetinaFlow's hold on the media and returns only when no application is under way. It leaves
// the capture plan and the sender as they are; putting those back is the caller's step.
runtime::Task<void> WebRTCHostSession::deactivateRetinaFlowMedia() {
  if (capture_) capture_->setRetinaFlowAnalysisEnabled(false);
  // The epoch changes before the wait below, so an application that wakes from its capture update
  // sees the mismatch and does not write the sender.
  activeRetinaFlowEpoch_ = retinaFlowCoordinator_->stop();
  observeContentStateLater(media::RetinaFlowState::motion);
  // Emptied before the wait, so the apply loop finds nothing more to take up.
  pendingRetinaFlowApplication_.reset();
  // An application under way ends before anything else touches the capture: its reconfiguration
  // must not land after the plan that replaces it. Its epoch is stale now, so it changes nothing
  // more once its wait is over.
  if (retinaFlowApplyTask_.started() && !retinaFlowApplyTask_.done()) {
    auto ending = retinaFlowApplyTask_.join();
    co_await ending;
  }
  // handleRetinaFlowApplication starts a task only when this member holds none, so a finished one
  // is not left in it.
  if (retinaFlowApplyTask_.done()) retinaFlowApplyTask_ = {};
  retinaFlowBaselinePlan_.reset();
  configuredRetinaFlowMediaMode_ = FusionRetinaFlowMode::off;
  syncDetailFusionPlan();
}

// Passes a decision through the gate and, if that yields an authority, queues it for the authority
// task. The queue is a single slot in which a newer authority replaces the waiting one.
void WebRTCHostSession::evaluateRetinaFlowAuthority(const media::AdaptiveFusionShadowDecision& decision) {
  thread_.check();
  if (isStopping_ || adaptiveFusionLifecycleGeneration_ == 0) return;
  const std::optional<media::RetinaFlowApplyAuthority> authority =
      retinaFlowAuthorityGate_.accept(decision, requestedRetinaFlowMode());
  if (!authority) return;
  // `off` and `shadow` hold at once; `active` waits for the authority task, which restarts the media.
  if (authority->effectiveMode != FusionRetinaFlowMode::active) {
    // From here on the checks for active mode fail, so no new application reaches the capture or
    // sender even while the authority task still has to wait its turn.
    effectiveRetinaFlowAuthorityMode_ = authority->effectiveMode;
  }
  // Sequences are compared only within one configuration generation. With 7 waiting, a 6 of the
  // same generation is dropped, while an 8, or any sequence of another generation, takes the slot.
  if (pendingRetinaFlowAuthority_ &&
      pendingRetinaFlowAuthority_->configurationGeneration == authority->configurationGeneration &&
      pendingRetinaFlowAuthority_->sequence > authority->sequence) {
    return;
  }
  pendingRetinaFlowAuthority_ = authority;
  scheduleRetinaFlowAuthorityApplication();
}

// Starts the authority task unless one runs or a profile transition or runtime configuration has
// precedence. Returning early loses nothing: the authority stays in its slot for a later call.
void WebRTCHostSession::scheduleRetinaFlowAuthorityApplication() {
  if (isStopping_ || videoProfileTransitionInProgress() || pendingRuntimeFusionConfiguration_ ||
      runtimeConfigurationApplicationTask_.valid() || !pendingRetinaFlowAuthority_ || retinaFlowAuthorityTask_.valid()) {
    return;
  }
  retinaFlowAuthorityTask_ = runRetinaFlowAuthorityApplication();
  retinaFlowAuthorityTask_.start(executor_);
}

runtime::Task<void> WebRTCHostSession::runRetinaFlowAuthorityApplication() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested() && !videoProfileTransitionInProgress() && !pendingRuntimeFusionConfiguration_ &&
         pendingRetinaFlowAuthority_) {
    // The slot is emptied before the wait below, so an authority that arrives meanwhile is kept
    // and taken up by the next round of the loop.
    const media::RetinaFlowApplyAuthority authority = *std::exchange(pendingRetinaFlowAuthority_, std::nullopt);
    // An authority of an earlier run or configuration, or for a request no longer made, is stale.
    if (isStopping_ || authority.lifecycleGeneration != adaptiveFusionLifecycleGeneration_ ||
        authority.configurationGeneration != adaptiveFusionConfigurationGeneration_ ||
        authority.requestedMode != requestedRetinaFlowMode()) {
      continue;
    }
    runtime::Task<void> applying = applyRetinaFlowAuthority(authority.effectiveMode, authority.maximumTotalBitrateBps,
                                                            authority.reasons, "adaptive_health");
    co_await applying;
  }
  // From inside the task: it runs on to its end.
  retinaFlowAuthorityTask_ = {};
  if (token.stop_requested()) co_return;
  // A waiting runtime configuration gets its chance first, and the authority call after it steps
  // back while one is pending or being applied. Both come after the task member is cleared, which
  // would otherwise block the second call.
  scheduleRuntimeConfigurationApplication();
  scheduleRetinaFlowAuthorityApplication();
}

// Moves the media to the granted mode in a fixed order: stop the old run, restore the plan if that
// run was active, then store the new mode and start again. The effective mode turns active only at
// the end, so nothing is applied in between.
runtime::Task<void> WebRTCHostSession::applyRetinaFlowAuthority(FusionRetinaFlowMode requested,
                                                                std::int64_t maximumTotalBitrateBps,
                                                                std::set<RetinaFlowApplyAuthorityReason> reasons,
                                                                const char* source) {
  const std::stop_token token = co_await runtime::currentStopToken();
  const FusionRetinaFlowMode oldEffective = effectiveRetinaFlowAuthorityMode_;
  const FusionRetinaFlowMode oldConfigured = configuredRetinaFlowMediaMode_;
  const bool reasonsChanged = reasons != retinaFlowAuthorityReasons_;
  if (requested != FusionRetinaFlowMode::active) {
    effectiveRetinaFlowAuthorityMode_ = requested;
    syncDetailFusionPlan();
  }
  retinaFlowAuthorityReasons_ = reasons;
  logger_.info(
      "c1_authority lifecycle_generation=%{public}llu config_generation=%{public}llu requested=%{public}s "
      "authority_mode=%{public}s reason=%{public}s source=%{public}s",
      adaptiveFusionLifecycleGeneration_, adaptiveFusionConfigurationGeneration_,
      media::rawValue(requestedRetinaFlowMode()), media::rawValue(requested), media::sortedRawValuesText(reasons),
      source);
  // Read before the deactivation, which clears the baseline. The baseline is preferred because in
  // active mode the capture's current plan may be one that a decision has reduced.
  std::optional<media::VideoStreamPlan> plan = retinaFlowBaselinePlan_;
  if (!plan && capture_) plan = capture_->currentPlan();

  // Both modes are compared because evaluateRetinaFlowAuthority may already have stored off or
  // shadow as effective. After active to shadow, for example, oldEffective can already be shadow
  // while oldConfigured is still active, and the media must still be changed.
  if (oldEffective == requested && oldConfigured == requested) {
    if (reasonsChanged) {
      logger_.info("c1_authority_reason_changed_without_media_reconfigure=true");
      // The coordinator restarts, so that its reports carry the new reasons.
      if (plan && plan->profile == media::VideoStreamProfile::retina) applyRetinaFlowMediaMode(*plan);
    }
    co_return;
  }
  runtime::Task<void> deactivating = deactivateRetinaFlowMedia();
  co_await deactivating;
  if (token.stop_requested() || isStopping_) co_return;
  // Only active mode changes the capture plan and the sender, so going from shadow to off needs no
  // restore.
  if (oldConfigured == FusionRetinaFlowMode::active && requested != FusionRetinaFlowMode::active && plan) {
    runtime::Task<void> restoring = restoreFixedH264Capture(*plan);
    co_await restoring;
    if (token.stop_requested() || isStopping_) co_return;
  }
  if (requested == FusionRetinaFlowMode::active) {
    if (oldEffective != FusionRetinaFlowMode::active) {
      // The maximum is taken over on entering active mode and is never below 100'000: a granted
      // 60'000 becomes 100'000, and a value above the upper limit comes down to it.
      retinaFlowAuthorityMaximumTotalBitrateBps_ =
          std::clamp<std::int64_t>(maximumTotalBitrateBps, 100'000, kRetinaFlowMaximumTotalBitrateBps);
    }
  } else {
    retinaFlowAuthorityMaximumTotalBitrateBps_ = kRetinaFlowMaximumTotalBitrateBps;
  }
  // Set before the call below, which reads it to choose between running and stopping.
  effectiveRetinaFlowAuthorityMode_ = requested;
  if (plan) applyRetinaFlowMediaMode(*plan);
}

// Receives the coordinator's applications. One from an earlier epoch, or one that comes without a
// retina baseline, is dropped before it can change the content state.
void WebRTCHostSession::handleRetinaFlowApplication(const RetinaFlowHostApplication& application) {
  thread_.check();
  if (application.epoch != activeRetinaFlowEpoch_ || !retinaFlowBaselinePlan_ ||
      retinaFlowBaselinePlan_->profile != media::VideoStreamProfile::retina || isStopping_) {
    return;
  }
  const media::RetinaFlowDecision& decision = application.decision;
  observeContentStateLater(decision.state);
  detailFusionCoordinator_->noteContentDecision(decision);
  if (effectiveRetinaFlowAuthorityMode_ == FusionRetinaFlowMode::active &&
      configuredRetinaFlowMediaMode_ == FusionRetinaFlowMode::active) {
    if (pendingRetinaFlowApplication_ && pendingRetinaFlowApplication_->sequence > application.sequence) return;
    pendingRetinaFlowApplication_ = application;
    // A running task takes the slot's content itself when it is done with the present one. If 5, 6
    // and 7 arrive during one update, only 7 is applied next.
    if (!retinaFlowApplyTask_.valid()) {
      retinaFlowApplyTask_ = runRetinaFlowApplyTask();
      retinaFlowApplyTask_.start(executor_);
    }
    return;
  }
  // In shadow the decisions are only logged: capture and sender stay as the plan set them.
  logger_.info("shadow_state=%{public}s shadow_fps=%{public}ld shadow_max_mbps=%{public}f shadow_pressure=%{public}s",
               media::rawValue(decision.state), decision.maximumFPS,
               static_cast<double>(decision.baseVideoMaximumBitrateBps) / 1'000'000.0,
               media::rawValue(decision.networkPressure));
}

}  // namespace vesk::host
