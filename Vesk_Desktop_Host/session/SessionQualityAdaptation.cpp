/*
 * Steers a session's picture quality by its statistics, content, temperature and remote
 * configuration. Readings go to the RetinaFlow, adaptive-fusion and detail coordinators;
 * RetinaFlow applications and adaptive-fusion decisions return through posts to the main executor.
 * There they wait in one-value slots until a task applies them to the capture and the video
 * sender. Configuration and authority tasks exclude each other, and a waiting configuration goes
 * first. Generation and epoch numbers tell late results from current ones. beginSession() has to
 * run before prepareCapture() and startAdaptiveFusion(), which read the features it stores.
 */
#include "Vesk_Desktop_Host/session/SessionQualityAdaptation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Vesk_Desktop_Host/capture/RetinaFlowQualityTelemetry.h"
#include "Vesk_Desktop_Host/session/SessionMediaRules.h"
#include "core/media/live/FeatureHotPathActivation.h"
#include "core/media/live/PositiveBitrate.h"
#include "core/media/live/StringEnum.h"
#include "core/media/live/VideoEncoderBitrateBudget.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {
namespace {

using media::FusionFeatures;
using media::FusionRetinaFlowMode;
using media::RetinaFlowApplyAuthorityReason;
using platform::webrtc::WebRTCSessionStats;

// The off reason wins over the apply flag: without RetinaFlow it makes no difference whether
// applying is enabled.
std::set<RetinaFlowApplyAuthorityReason> reasonsFor(bool retinaFlow, bool applyEnabled) {
  if (!retinaFlow) return {RetinaFlowApplyAuthorityReason::requestedOff};
  return {applyEnabled ? RetinaFlowApplyAuthorityReason::stabilizing : RetinaFlowApplyAuthorityReason::requestedShadow};
}

std::string describe(const ScreenCaptureFailure& failure) {
  return failure.domain + " " + std::to_string(failure.code);
}

}  // namespace

// Builds the three coordinators and connects the detail plane's announcements. The hooks of the
// RetinaFlow coordinator are not set here but in installHooks().
SessionQualityAdaptation::SessionQualityAdaptation(Host& host, Setup setup)
    : host_(host), executor_(*setup.executor), release_(setup.release), thermal_(std::move(setup.thermal)) {
  cpuTimes_ = std::move(setup.cpuTimes);
  const runtime::Clock& uptime = setup.uptimeClock ? *setup.uptimeClock : runtime::UptimeClock::shared();
  retinaFlowCoordinator_ = std::make_shared<RetinaFlowHostCoordinator>(setup.retinaFlowQueue, uptime);
  // The coordinators read the state when a session starts; its changes come through the session.
  const std::function<int()> thermalState = [thermal = thermal_] {
    // Without a thermal source the level reads 0. The closure holds its own reference to the
    // source, not to this object, so coordinators can keep it.
    return thermal ? static_cast<int>(thermal->current()) : 0;
  };
  adaptiveFusionCoordinator_ = std::make_unique<AdaptiveFusionHostCoordinator>(uptime, thermalState);
  DetailFusionHostEnvironment detail;
  detail.mainExecutor = &executor_;
  // Without a utility executor the detail work shares the main executor. Its clock is the
  // executor's, not the uptime clock the other two coordinators get.
  detail.utilityExecutor = setup.utilityExecutor ? setup.utilityExecutor : &executor_;
  detail.uptimeClock = &executor_.clock();
  detail.lzfse = setup.detailCompression;
  detail.thermalState = thermalState;
  detail.localCapabilities = release_.localCapabilities;
  detail.temporalFenceReady = release_.detailTemporalFenceReady;
  // Called last, so it sees the filled environment and can replace any field before the
  // coordinator takes it.
  if (setup.detailPlaneSeam) setup.detailPlaneSeam(detail);
  detailFusionCoordinator_ = std::make_unique<DetailFusionHostSessionCoordinator>(std::move(detail));
  // The raw `this` relies on ownership: the coordinator is a member of this object.
  detailFusionCoordinator_->onPlaneState = [this](bool active, std::uint64_t generation, std::uint64_t epoch,
                                                  std::int64_t width, std::int64_t height, std::int64_t tileCount,
                                                  std::int64_t pixels, std::int64_t bytes,
                                                  const std::vector<media::DetailTileRegion>& tiles) {
    announceDetailPlaneState(active, generation, epoch, width, height, tileCount, pixels, bytes, tiles);
  };
}

// The task handles go in the destructor's body, while the members their coroutines work on still
// exist.
SessionQualityAdaptation::~SessionQualityAdaptation() { dropTasks(); }

void SessionQualityAdaptation::installHooks() {
  // Used by both hooks: a post that runs after the session is gone finds the token expired and
  // leaves `this` untouched. The executor is captured on its own so that the coordinator's queue
  // reads no member.
  std::weak_ptr<void> session = host_.sessionLifetime();
  // The coordinator calls on its own queue; the values are taken on the main thread.
  runtime::Executor* main = &executor_;
  retinaFlowCoordinator_->setOnApplication([this, session, main](const RetinaFlowHostApplication& application) {
    main->post([this, session, application] {
      if (auto held = session.lock()) handleRetinaFlowApplication(application);
    });
  });
  retinaFlowCoordinator_->setOnObservability([this, session, main](const RetinaFlowHostObservability& observability) {
    main->post([this, session, observability] {
      if (auto held = session.lock()) logRetinaFlowObservability(logger_, observability);
    });
  });
}

// Empties the handles without co_awaiting the tasks. stop() is the orderly way, which waits for
// the appliers.
void SessionQualityAdaptation::dropTasks() {
  runtimeConfigurationRefreshTask_.reset();
  runtimeConfigurationApplicationTask_.reset();
  retinaFlowAuthorityTask_.reset();
  retinaFlowApplyTask_.reset();
}

// --- A session's start and stop ---

runtime::Task<void> SessionQualityAdaptation::clearForStart() {
  // The authority is taken away before the wait, so that an application still under way finds the
  // active mode gone when it resumes.
  effectiveRetinaFlowAuthorityMode_ = FusionRetinaFlowMode::off;
  retinaFlowAuthorityGate_.reset();
  pendingRetinaFlowAuthority_.reset();
  runtime::Task<void> deactivating = deactivateRetinaFlowMedia();
  co_await deactivating;
}

// Puts the per-session state at its starting values. Nothing is started here: the media follows in
// applyRetinaFlowMediaMode() and the decisions in startAdaptiveFusion().
void SessionQualityAdaptation::beginSession(FusionFeatures features) {
  thread_.check();
  // Zero means that no adaptive-fusion run exists. Content, health and thermal reports and
  // incoming decisions are dropped until startAdaptiveFusion() stores a real number.
  adaptiveFusionLifecycleGeneration_ = 0;
  enabledFusionFeatures_ = features;
  // Reads the features stored on the line before, so the two may not change places.
  configureInputActivityForwarding();
  const bool retinaFlowRequested = features.contains(FusionFeatures::retinaFlow);
  // A session begins in shadow at most, even when the release asks for active. Active is reached
  // through a decision that the authority gate accepts.
  effectiveRetinaFlowAuthorityMode_ = retinaFlowRequested ? FusionRetinaFlowMode::shadow : FusionRetinaFlowMode::off;
  retinaFlowAuthorityReasons_ = {retinaFlowRequested ? RetinaFlowApplyAuthorityReason::requestedShadow
                                                     : RetinaFlowApplyAuthorityReason::requestedOff};
  // This is what the media really runs, as opposed to what the authority allows above. The two may
  // differ until applyRetinaFlowMediaMode() brings the media into line.
  configuredRetinaFlowMediaMode_ = FusionRetinaFlowMode::off;
  detailViewportEpoch_ = 0;
  // What was learnt about the previous session's link and processor says nothing about this one;
  // without the resets the first sample would be judged against old readings.
  retinaFlowOwnCeiling_.reset();
  senderLoadEvidence_.reset();
  cpuTimesBefore_.reset();
}

void SessionQualityAdaptation::prepareCapture(CaptureBridge& bridge) {
  // Samples come on the capture's queue; the coordinator is held weakly there.
  std::weak_ptr<RetinaFlowHostCoordinator> retinaFlow = retinaFlowCoordinator_;
  bridge.setRetinaFlowSampleHandler([retinaFlow](const media::RetinaFlowSample& sample) {
    if (auto coordinator = retinaFlow.lock()) coordinator->submitSample(sample);
  });
  // Gives a new capture the current features. Later changes reach it through
  // configureInputActivityForwarding().
  bridge.setCaptureFeatures(media::FeatureHotPathActivation(enabledFusionFeatures_));
}

void SessionQualityAdaptation::attachDetailPlane(std::shared_ptr<platform::webrtc::PeerConnection> connection,
                                                 std::shared_ptr<DetailSnapshotSource> snapshots,
                                                 std::shared_ptr<platform::webrtc::DataChannel> fastChannel,
                                                 std::shared_ptr<platform::webrtc::DataChannel> reliableChannel) {
  // Hands over the detail flag as it stands now; a configuration that changes it later calls
  // setFeatureFlagEnabled() instead.
  detailFusionCoordinator_->attach(std::move(connection), std::move(snapshots), std::move(fastChannel),
                                   std::move(reliableChannel), enabledFusionFeatures_.contains(FusionFeatures::detail));
}

void SessionQualityAdaptation::startAdaptiveFusion() {
  // This number is not reset between sessions, so an authority kept from an earlier run cannot
  // match by both counters starting over.
  const std::uint64_t configuration = ++adaptiveFusionConfigurationGeneration_;
  const AdaptiveFusionHostStart started =
      adaptiveFusionCoordinator_->start(enabledFusionFeatures_, requestedRetinaFlowMode(), configuration);
  adaptiveFusionLifecycleGeneration_ = started.lifecycleGeneration;
  // The gate has to know the run and the configuration, and the lifecycle number has to be stored,
  // before the first decision is evaluated: evaluateRetinaFlowAuthority() ignores decisions while
  // that number is zero.
  retinaFlowAuthorityGate_.begin(adaptiveFusionLifecycleGeneration_, configuration);
  // The first decision comes as a return value and is evaluated directly, because the callback for
  // later ones is installed only below.
  if (started.initialDecision) evaluateRetinaFlowAuthority(*started.initialDecision);
  std::weak_ptr<void> session = host_.sessionLifetime();
  runtime::Executor* main = &executor_;
  adaptiveFusionCoordinator_->onDecision = [this, session, main](const media::AdaptiveFusionShadowDecision& decision) {
    main->post([this, session, decision] {
      if (auto held = session.lock()) evaluateRetinaFlowAuthority(decision);
    });
  };
}

void SessionQualityAdaptation::startRuntimeConfigurationRefresh() {
  // The earlier loop is handed to the host before its handle is overwritten by the new one.
  host_.retireTask(runtimeConfigurationRefreshTask_);
  runtimeConfigurationRefreshTask_ = runRuntimeConfigurationRefresh();
  runtimeConfigurationRefreshTask_.start(executor_);
}

runtime::Task<void> SessionQualityAdaptation::stop() {
  // Goes first: from here on decisions and reports that are already queued find no run, so nothing
  // new is scheduled while the waits below last.
  adaptiveFusionLifecycleGeneration_ = 0;
  retinaFlowAuthorityGate_.reset();
  pendingRetinaFlowAuthority_.reset();
  host_.retireTask(runtimeConfigurationRefreshTask_);
  // With both waiting slots empty, an applier that resumes finds no further work after its current
  // step.
  pendingRuntimeFusionConfiguration_.reset();
  // Each applier ends before the media goes off: none may start RetinaFlow again after it.
  for (runtime::Task<void>* task : {&retinaFlowAuthorityTask_, &runtimeConfigurationApplicationTask_}) {
    if (!task->valid()) continue;
    // Cancelling is a request that the appliers check after their waits, so the join is what
    // proves that one has ended. A cancelled applier returns before it schedules a successor. A
    // task that was not started, or is done, has nothing to wait for.
    task->cancel();
    if (task->started() && !task->done()) {
      auto ending = task->join();
      co_await ending;
    }
    *task = {};
  }
  runtime::Task<void> deactivating = deactivateRetinaFlowMedia();
  co_await deactivating;
  // The coordinator stops after the media is off. The content state that deactivation would report
  // is dropped because the lifecycle number is already zero.
  adaptiveFusionCoordinator_->stop();
  adaptiveFusionCoordinator_->onDecision = nullptr;
  endThermalObservation();
}

void SessionQualityAdaptation::endSession() {
  thread_.check();
  // The features are emptied first, since the next call derives the capture's settings and the
  // input handler from them.
  enabledFusionFeatures_ = {};
  configureInputActivityForwarding();
  detailViewportEpoch_ = 0;
  // Comes after the features and the viewport epoch are cleared, so the detail plane is reset with
  // no session state left to work from.
  detailFusionCoordinator_->reset();
  effectiveRetinaFlowAuthorityMode_ = FusionRetinaFlowMode::off;
  configuredRetinaFlowMediaMode_ = FusionRetinaFlowMode::off;
  retinaFlowAuthorityReasons_.clear();
}

// --- Runtime configuration ---

runtime::Task<void> SessionQualityAdaptation::runRuntimeConfigurationRefresh() {
  const std::stop_token token = co_await runtime::currentStopToken();
  // The schedule is the clock's, not the fetch's: the first fetch is one period after the start.
  for (;;) {
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kRuntimeConfigurationRefreshInterval);
    if (slept == runtime::SleepOutcome::cancelled) {
      co_return;
    }
    // Catches a stop that was requested just as the sleep ran out and was therefore not reported
    // as cancelled.
    if (token.stop_requested()) co_return;
    // Awaited in the loop, so two of its fetches do not overlap.
    co_await refreshRuntimeConfiguration();
  }
}

runtime::Task<void> SessionQualityAdaptation::refreshRuntimeConfiguration() {
  const std::stop_token token = co_await runtime::currentStopToken();
  // The local reference keeps the service alive through the request, even if the host lets go of
  // it meanwhile.
  std::shared_ptr<SessionCloud> api = host_.sessionCloud();
  if (host_.sessionStopping() || !api) co_return;
  runtime::Task<runtime::Result<std::optional<SessionCloud::RetinaFusion>, std::string>> fetching =
      api->requestRuntimeConfiguration();
  const runtime::Result<std::optional<SessionCloud::RetinaFusion>, std::string> fetched = co_await fetching;
  // The session may have begun to stop during the request; its answer must not fill the slot that
  // stop() has emptied.
  if (token.stop_requested() || host_.sessionStopping()) co_return;
  if (fetched) {
    // An answer without a block is a success with no features, so experimental features go off
    // just as they do on a failure, but without the error line.
    FusionFeatures features;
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
  // The slot holds one configuration: a newer answer replaces one that has not been applied yet.
  // If nothing can start now, the value stays there for a later call.
  scheduleRuntimeConfigurationApplication();
}

// Starts the applier when there is work and nobody else is changing the media. Returning early
// loses nothing: the slot stays filled, and the authority applier, this applier and
// drainPendingReconfiguration() try again when they finish.
void SessionQualityAdaptation::scheduleRuntimeConfigurationApplication() {
  if (host_.sessionStopping() || host_.videoProfileChanging() || retinaFlowAuthorityTask_.valid() ||
      !pendingRuntimeFusionConfiguration_ || runtimeConfigurationApplicationTask_.valid()) {
    return;
  }
  runtimeConfigurationApplicationTask_ = runRuntimeConfigurationApplication();
  runtimeConfigurationApplicationTask_.start(executor_);
}

runtime::Task<void> SessionQualityAdaptation::runRuntimeConfigurationApplication() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested() && !host_.videoProfileChanging() && pendingRuntimeFusionConfiguration_) {
    // The slot is emptied before the wait, so a configuration that arrives during it is kept for
    // the next round instead of being cleared with this one.
    const RuntimeFusionConfiguration next = *std::exchange(pendingRuntimeFusionConfiguration_, std::nullopt);
    runtime::Task<void> applying = applyRuntimeFusionConfiguration(next);
    co_await applying;
  }
  // From inside the task: it runs on to its end.
  runtimeConfigurationApplicationTask_ = {};
  // stop() may be joined on this task; a successor started here would run after its wait.
  if (token.stop_requested()) co_return;
  // Both calls need the handle cleared above, since each refuses to start while it is valid. The
  // configuration is tried first; if one is waiting, the authority call then returns at once.
  scheduleRuntimeConfigurationApplication();
  scheduleRetinaFlowAuthorityApplication();
}

// Moves the session to another feature set in a fixed order: features, media back to shadow or
// off, then a new configuration number for the gate and the coordinator.
runtime::Task<void> SessionQualityAdaptation::applyRuntimeFusionConfiguration(RuntimeFusionConfiguration configuration) {
  const std::stop_token token = co_await runtime::currentStopToken();
  if (host_.sessionStopping()) co_return;
  // The old set passes the same release filter as a fetched one, so a feature the release
  // withholds does not look like a change.
  const FusionFeatures old = release_.sessionFeatures(enabledFusionFeatures_);
  // An unchanged set returns before the reset; otherwise each refresh would restart RetinaFlow and
  // begin a new configuration.
  if (!configuration.retinaFlowApplyEnabled && configuration.features == old) co_return;
  enabledFusionFeatures_ = configuration.features;
  configureInputActivityForwarding();
  detailFusionCoordinator_->setFeatureFlagEnabled(configuration.features.contains(FusionFeatures::detail));
  // A waiting authority was granted for the features just replaced.
  pendingRetinaFlowAuthority_.reset();

  // The media falls back to shadow or off even if applying is enabled. Active has to be earned
  // again under the new configuration.
  const bool on = configuration.features.contains(FusionFeatures::retinaFlow);
  runtime::Task<void> resetting =
      applyRetinaFlowAuthority(on ? FusionRetinaFlowMode::shadow : FusionRetinaFlowMode::off,
                               kRetinaFlowMaximumTotalBitrateBps, reasonsFor(on, configuration.retinaFlowApplyEnabled),
                               "config_reset");
  co_await resetting;
  if (token.stop_requested() || host_.sessionStopping()) co_return;

  // Counted up after the wait: an authority that came in while the media was being reset carries
  // the old number and is skipped by runRetinaFlowAuthorityApplication().
  const std::uint64_t generation = ++adaptiveFusionConfigurationGeneration_;
  retinaFlowAuthorityGate_.reset();
  // Without a run the gate stays closed, and startAdaptiveFusion() opens it with a number of its
  // own.
  if (adaptiveFusionLifecycleGeneration_ != 0) {
    retinaFlowAuthorityGate_.begin(adaptiveFusionLifecycleGeneration_, generation);
  }
  const FusionRetinaFlowMode requested = requestedRetinaFlowMode();
  // Gets the same number as the gate, so that the decisions that follow can be matched to this
  // configuration.
  adaptiveFusionCoordinator_->reconfigure(configuration.features, requested, adaptiveFusionLifecycleGeneration_,
                                          generation);
  logger_.info("runtime_retina_flow_request=%{public}s->%{public}s health_cooldown_reset=true",
               old.contains(FusionFeatures::retinaFlow) ? "shadow" : "off", media::rawValue(requested));
}

// Returns when no applier is running and nothing that may start is waiting. Each wait can leave
// new work behind, so every pass looks at the state afresh. During a video-profile change it
// starts nothing and only waits for what runs. It must not be awaited from one of the two
// appliers, which would then wait for itself.
runtime::Task<void> SessionQualityAdaptation::drainPendingReconfiguration() {
  while (!host_.sessionStopping()) {
    if (!host_.videoProfileChanging() && !retinaFlowAuthorityTask_.valid() && pendingRuntimeFusionConfiguration_) {
      scheduleRuntimeConfigurationApplication();
    }
    if (runtimeConfigurationApplicationTask_.valid()) {
      auto applied = runtimeConfigurationApplicationTask_.join();
      co_await applied;
      // The applier may have stored a successor in this handle before it ended; only a finished
      // task is cleared, and a running one is joined in the next pass.
      if (runtimeConfigurationApplicationTask_.done()) runtimeConfigurationApplicationTask_ = {};
      continue;
    }
    // Reached once no configuration applier is left, which keeps the configuration ahead of the
    // authority here too.
    if (!host_.videoProfileChanging() && !pendingRuntimeFusionConfiguration_ && pendingRetinaFlowAuthority_) {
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

// --- RetinaFlow media and its apply authority ---

media::FusionRetinaFlowMode SessionQualityAdaptation::requestedRetinaFlowMode() const {
  // The answer is what the session asks for, not what it may do: the release filter can take
  // RetinaFlow away, and even an active request runs as shadow until an authority grants more.
  if (!release_.sessionFeatures(enabledFusionFeatures_).contains(FusionFeatures::retinaFlow)) {
    return FusionRetinaFlowMode::off;
  }
  return release_.requestsActiveRetinaFlow ? FusionRetinaFlowMode::active : FusionRetinaFlowMode::shadow;
}

// Brings RetinaFlow into line with a plan the stream has just taken: it starts anew with that plan
// as its baseline, or stops. A plan of another profile, a feature that is off or an authority of
// off each suffice to stop it.
void SessionQualityAdaptation::applyRetinaFlowMediaMode(const media::VideoStreamPlan& plan) {
  thread_.check();
  // A waiting application was computed for the plan before this one.
  pendingRetinaFlowApplication_.reset();
  // The stream runs `plan` itself now: nothing is held below it.
  host_.videoStream().holdCeiling(std::nullopt);
  CaptureBridge* capture = host_.sessionCapture();
  const bool runs = plan.profile == media::VideoStreamProfile::retina &&
                    enabledFusionFeatures_.contains(FusionFeatures::retinaFlow) &&
                    effectiveRetinaFlowAuthorityMode_ != FusionRetinaFlowMode::off;
  if (runs) {
    const bool active = effectiveRetinaFlowAuthorityMode_ == FusionRetinaFlowMode::active;
    // Kept as the upper bound for every later decision and as the plan to return to.
    retinaFlowBaselinePlan_ = plan;
    // The coordinator gives each start its own epoch, and handleRetinaFlowApplication() compares
    // against it, so results queued by an earlier start are dropped.
    activeRetinaFlowEpoch_ = retinaFlowCoordinator_->start(
        plan, active ? RetinaFlowHostApplicationMode::active : RetinaFlowHostApplicationMode::shadow,
        retinaFlowAuthorityMaximumTotalBitrateBps_, retinaFlowAuthorityReasons_, {1, 1, 0});
    if (capture) capture->setRetinaFlowAnalysisEnabled(true);
    configuredRetinaFlowMediaMode_ = effectiveRetinaFlowAuthorityMode_;
    logger_.info("retina_flow_mode=%{public}s adaptive_health_gate_15s_connected=true", active ? "active" : "shadow");
  } else {
    if (capture) capture->setRetinaFlowAnalysisEnabled(false);
    retinaFlowBaselinePlan_.reset();
    activeRetinaFlowEpoch_ = retinaFlowCoordinator_->stop();
    configuredRetinaFlowMediaMode_ = FusionRetinaFlowMode::off;
    // No further decisions will report a content state, so adaptive fusion is given motion in
    // place of the last one it heard.
    observeContentStateLater(media::RetinaFlowState::motion);
    if (plan.profile == media::VideoStreamProfile::retina) logger_.info("retina_flow_disabled_by_feature_flag");
  }
  // Comes last because it passes on whether RetinaFlow is applied actively, which the branches
  // above may have changed.
  syncDetailFusionPlan();
}

// Stops RetinaFlow and waits until no application of it is running. The capture and sender are not
// put back here; that is the task of restoreFixedH264Capture() or of the plan that follows.
runtime::Task<void> SessionQualityAdaptation::deactivateRetinaFlowMedia() {
  if (CaptureBridge* capture = host_.sessionCapture()) capture->setRetinaFlowAnalysisEnabled(false);
  activeRetinaFlowEpoch_ = retinaFlowCoordinator_->stop();
  observeContentStateLater(media::RetinaFlowState::motion);
  // Also ends the apply task's loop: after its current step it finds the slot empty and does not
  // go on to another application.
  pendingRetinaFlowApplication_.reset();
  // An application under way ends before anything else touches the capture: its reconfiguration
  // must not land after the plan that replaces it. Its epoch is stale now, so it changes nothing
  // more once its wait is over.
  if (retinaFlowApplyTask_.started() && !retinaFlowApplyTask_.done()) {
    auto ending = retinaFlowApplyTask_.join();
    co_await ending;
  }
  if (retinaFlowApplyTask_.done()) retinaFlowApplyTask_ = {};
  retinaFlowBaselinePlan_.reset();
  // No application runs any more, so the ceiling cannot be held again behind this line.
  host_.videoStream().holdCeiling(std::nullopt);
  configuredRetinaFlowMediaMode_ = FusionRetinaFlowMode::off;
  syncDetailFusionPlan();
}

void SessionQualityAdaptation::evaluateRetinaFlowAuthority(const media::AdaptiveFusionShadowDecision& decision) {
  thread_.check();
  if (host_.sessionStopping() || adaptiveFusionLifecycleGeneration_ == 0) return;
  // The gate weighs the decision against the mode now requested and can answer with nothing, in
  // which case all stays as it is.
  const std::optional<media::RetinaFlowApplyAuthority> authority =
      retinaFlowAuthorityGate_.accept(decision, requestedRetinaFlowMode());
  if (!authority) return;
  // `off` and `shadow` hold at once; `active` waits for the authority task, which restarts the media.
  if (authority->effectiveMode != FusionRetinaFlowMode::active) {
    effectiveRetinaFlowAuthorityMode_ = authority->effectiveMode;
  }
  // Decisions can arrive out of order. With sequence 7 waiting, 5 of the same configuration is
  // dropped and 8 replaces it. Across configurations the sequences are not compared, and the
  // newcomer takes the slot.
  if (pendingRetinaFlowAuthority_ &&
      pendingRetinaFlowAuthority_->configurationGeneration == authority->configurationGeneration &&
      pendingRetinaFlowAuthority_->sequence > authority->sequence) {
    return;
  }
  pendingRetinaFlowAuthority_ = authority;
  scheduleRetinaFlowAuthorityApplication();
}

// The counterpart of scheduleRuntimeConfigurationApplication(), with one more condition: a
// configuration that is waiting or being applied holds it back, because it would make the
// authority stale anyway.
void SessionQualityAdaptation::scheduleRetinaFlowAuthorityApplication() {
  if (host_.sessionStopping() || host_.videoProfileChanging() || pendingRuntimeFusionConfiguration_ ||
      runtimeConfigurationApplicationTask_.valid() || !pendingRetinaFlowAuthority_ || retinaFlowAuthorityTask_.valid()) {
    return;
  }
  retinaFlowAuthorityTask_ = runRetinaFlowAuthorityApplication();
  retinaFlowAuthorityTask_.start(executor_);
}

runtime::Task<void> SessionQualityAdaptation::runRetinaFlowAuthorityApplication() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested() && !host_.videoProfileChanging() && !pendingRuntimeFusionConfiguration_ &&
         pendingRetinaFlowAuthority_) {
    // Taken out before the wait, so a newer authority can settle in the slot meanwhile and is
    // applied in the next round.
    const media::RetinaFlowApplyAuthority authority = *std::exchange(pendingRetinaFlowAuthority_, std::nullopt);
    // An authority of an earlier run or configuration, or for a request no longer made, is stale.
    if (host_.sessionStopping() || authority.lifecycleGeneration != adaptiveFusionLifecycleGeneration_ ||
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
  // If a waiting configuration ended the loop, it starts here and the next call gives way to it.
  // The handle was cleared first, because both calls check it.
  scheduleRuntimeConfigurationApplication();
  scheduleRetinaFlowAuthorityApplication();
}

runtime::Task<void> SessionQualityAdaptation::applyRetinaFlowAuthority(FusionRetinaFlowMode requested,
                                                                       std::int64_t maximumTotalBitrateBps,
                                                                       std::set<RetinaFlowApplyAuthorityReason> reasons,
                                                                       const char* source) {
  const std::stop_token token = co_await runtime::currentStopToken();
  // Read before the assignments below. The effective mode may already have been lowered by
  // evaluateRetinaFlowAuthority() while the media still runs the old one, which is why the
  // configured mode is remembered separately.
  const FusionRetinaFlowMode oldEffective = effectiveRetinaFlowAuthorityMode_;
  const FusionRetinaFlowMode oldConfigured = configuredRetinaFlowMediaMode_;
  const bool reasonsChanged = reasons != retinaFlowAuthorityReasons_;
  // Less authority takes hold before the waits, so no active application begins during them. More
  // authority is stored at the end, when the old media is off.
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
  // Copied before the deactivation clears it. The baseline is preferred because in active mode the
  // capture may run a reduced plan: with a baseline of 12 Mbit/s and a capture at 4, taking the
  // capture's plan would make 4 the new upper bound.
  std::optional<media::VideoStreamPlan> plan = retinaFlowBaselinePlan_;
  if (CaptureBridge* capture = host_.sessionCapture(); !plan && capture) plan = capture->currentPlan();

  // Both modes have to match. After active was lowered to shadow, the effective mode is already
  // shadow while the configured one is still active, and the media must be restarted.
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
  // The waits let the session move on; a stopped session must not get its media started again.
  if (token.stop_requested() || host_.sessionStopping()) co_return;
  // Shadow leaves capture and sender as they were, so only leaving active needs a restore.
  if (oldConfigured == FusionRetinaFlowMode::active && requested != FusionRetinaFlowMode::active && plan) {
    runtime::Task<void> restoring = restoreFixedH264Capture(*plan);
    co_await restoring;
    if (token.stop_requested() || host_.sessionStopping()) co_return;
  }
  if (requested == FusionRetinaFlowMode::active) {
    // The cap is taken when active begins and kept while the authority stays active. A granted
    // 50'000 is raised to 100'000, and a value above the constant is cut to it.
    if (oldEffective != FusionRetinaFlowMode::active) {
      retinaFlowAuthorityMaximumTotalBitrateBps_ =
          std::clamp<std::int64_t>(maximumTotalBitrateBps, 100'000, kRetinaFlowMaximumTotalBitrateBps);
    }
  } else {
    retinaFlowAuthorityMaximumTotalBitrateBps_ = kRetinaFlowMaximumTotalBitrateBps;
  }
  // Stored before the media mode is applied, which reads it together with the cap and the reasons.
  // Without a plan the mode is kept, but no media starts here.
  effectiveRetinaFlowAuthorityMode_ = requested;
  if (plan) applyRetinaFlowMediaMode(*plan);
}

void SessionQualityAdaptation::handleRetinaFlowApplication(const RetinaFlowHostApplication& application) {
  thread_.check();
  // Drops results of an earlier start, results that come after the baseline was cleared, and
  // results that come while the session stops.
  if (application.epoch != activeRetinaFlowEpoch_ || !retinaFlowBaselinePlan_ ||
      retinaFlowBaselinePlan_->profile != media::VideoStreamProfile::retina || host_.sessionStopping()) {
    return;
  }
  const media::RetinaFlowDecision& decision = application.decision;
  // Adaptive fusion and the detail plane learn the content state in shadow as well as in active
  // mode.
  observeContentStateLater(decision.state);
  detailFusionCoordinator_->noteContentDecision(decision);
  if (retinaFlowAppliedActively()) {
    // An application older than the waiting one is dropped; otherwise the newest takes the slot.
    // The task then applies the latest state and not every step on the way to it.
    if (pendingRetinaFlowApplication_ && pendingRetinaFlowApplication_->sequence > application.sequence) return;
    pendingRetinaFlowApplication_ = application;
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

// --- The active mode ---
// While both the authority and the media run `active`, each decision of the coordinator becomes a
// capture plan and video-sender settings, applied one at a time (the newest waiting application
// replaces an older one); leaving the mode puts the capture and the sender back on the plan
// RetinaFlow started from.

runtime::Task<void> SessionQualityAdaptation::runRetinaFlowApplyTask() {
  const std::stop_token token = co_await runtime::currentStopToken();
  while (!token.stop_requested() && pendingRetinaFlowApplication_) {
    // Emptied before the wait, so that the check above sees only applications that came in during
    // it.
    const RetinaFlowHostApplication application = *std::exchange(pendingRetinaFlowApplication_, std::nullopt);
    runtime::Task<void> applying = applyRetinaFlowApplication(application);
    co_await applying;
  }
  // From inside the task: it runs on to its end.
  retinaFlowApplyTask_ = {};
  if (!token.stop_requested() && pendingRetinaFlowApplication_) {
    retinaFlowApplyTask_ = runRetinaFlowApplyTask();
    retinaFlowApplyTask_.start(executor_);
  }
}

// Turns one decision into a plan and carries it out: capture first, then the sender. Nothing is
// written to the sender unless the capture took the plan. After a wait the conditions are checked
// again, because the epoch, the capture or the connection may have changed.
runtime::Task<void> SessionQualityAdaptation::applyRetinaFlowApplication(RetinaFlowHostApplication application) {
  // A function and not a stored value, so that each use asks the host afresh.
  const auto senderReady = [this] { return host_.sessionVideoSender() && host_.sessionConnection(); };
  CaptureBridge* bridge = host_.sessionCapture();
  if (application.epoch != activeRetinaFlowEpoch_ || !retinaFlowAppliedActively() || !retinaFlowBaselinePlan_ ||
      retinaFlowBaselinePlan_->profile != media::VideoStreamProfile::retina || !bridge || !senderReady()) {
    co_return;
  }
  const media::RetinaFlowDecision& decision = application.decision;
  const media::VideoStreamPlan baseline = *retinaFlowBaselinePlan_;
  media::VideoStreamPlan plan;
  plan.profile = media::VideoStreamProfile::retina;
  plan.captureSize = baseline.captureSize;
  // A decision can lower the frame rate but not raise it above the baseline; capture size and
  // queue depth stay, so a change of these is left to other causes.
  plan.maximumFPS = std::min(decision.maximumFPS, baseline.maximumFPS);
  plan.queueDepth = baseline.queueDepth;
  // With a decision of 4'000'000 and a baseline of 12'000'000 maximum, 6'000'000 starting and
  // 2'000'000 minimum, the ceiling is 4'000'000 if the constant is not lower. Starting then falls
  // to 4'000'000 and the minimum stays, so minimum <= starting <= maximum holds whenever it held
  // in the baseline.
  const std::int64_t ceiling =
      std::min({decision.baseVideoMaximumBitrateBps, baseline.maximumBitrateBps, kRetinaFlowMaximumTotalBitrateBps});
  plan.minimumBitrateBps = std::min(ceiling, baseline.minimumBitrateBps);
  plan.startingBitrateBps = std::min(ceiling, baseline.startingBitrateBps);
  plan.maximumBitrateBps = ceiling;
  plan.degradationPolicy = baseline.degradationPolicy;

  // Advice only: the encoder decides its key frames itself.
  if (decision.keyframeRequest) {
    logger_.info("keyframe_advisory=%{public}s state=%{public}s", media::rawValue(*decision.keyframeRequest),
                 media::rawValue(decision.state));
  }
  // Repeated decisions often give the plan that already runs; leaving here avoids waiting for a
  // turn.
  if (bridge->currentPlan() == plan) co_return;
  runtime::Task<SessionVideoStream::Turn> taking = host_.videoStream().takeTurn(VideoPlanCause::retinaFlow);
  // The turn is a local that lives to the end of the coroutine, through the update, the sender's
  // settings and the way back after a failure.
  SessionVideoStream::Turn turn = co_await taking;
  // A change that went first (a display follow, a capture restart) may have moved the stream on:
  // this decision was made for the stream as it was, and the next one is made for it as it is.
  if (!turn || application.epoch != activeRetinaFlowEpoch_ || !retinaFlowAppliedActively() ||
      host_.sessionCapture() != bridge || !senderReady() || bridge->currentPlan() == plan) {
    co_return;
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating = bridge->updateConfiguration(plan);
  const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
  if (updated) {
    // If RetinaFlow was deactivated during the update, whoever did so decides about the sender;
    // writing this plan would undo that.
    if (application.epoch != activeRetinaFlowEpoch_ || !retinaFlowAppliedActively() || !senderReady()) co_return;
    // The estimator's ceiling stays at the plan RetinaFlow started from, whoever writes the sender
    // while RetinaFlow holds the stream below it.
    host_.videoStream().holdCeiling(baseline.maximumBitrateBps);
    host_.videoStream().writeSender(plan, EstimateStart::kept);
    // The capture's plan has changed, and the detail plane works from that plan.
    syncDetailFusionPlan();
    logger_.info("state=%{public}s fps=%{public}ld max_mbps=%{public}f pressure=%{public}s",
                 media::rawValue(decision.state), plan.maximumFPS,
                 static_cast<double>(plan.maximumBitrateBps) / 1'000'000.0, media::rawValue(decision.networkPressure));
    co_return;
  }
  logger_.error("dynamic_configuration_failed=%{public}s", describe(updated.error()));
  // A stale epoch means that a deactivation is under way or done, and the return to another plan
  // belongs to it.
  if (application.epoch != activeRetinaFlowEpoch_) co_return;
  // Back to the plan RetinaFlow started from, and RetinaFlow no longer steers it.
  if (host_.sessionCapture() == bridge) {
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restoring = bridge->updateConfiguration(baseline);
    (void)co_await restoring;
  }
  host_.videoStream().holdCeiling(std::nullopt);
  if (senderReady()) host_.videoStream().writeSender(baseline, EstimateStart::kept);
  // The new epoch invalidates results still queued. RetinaFlow then rests until
  // applyRetinaFlowMediaMode() starts it again.
  activeRetinaFlowEpoch_ = retinaFlowCoordinator_->stop();
  retinaFlowBaselinePlan_.reset();
  pendingRetinaFlowApplication_.reset();
  syncDetailFusionPlan();
}

// Puts the stream back on the given plan after active mode. It does nothing for another profile,
// or without a capture, a video sender or a connection.
runtime::Task<void> SessionQualityAdaptation::restoreFixedH264Capture(media::VideoStreamPlan plan) {
  const std::stop_token token = co_await runtime::currentStopToken();
  const auto senderReady = [this] { return host_.sessionVideoSender() && host_.sessionConnection(); };
  if (plan.profile != media::VideoStreamProfile::retina || !host_.sessionCapture() || !senderReady()) co_return;
  runtime::Task<SessionVideoStream::Turn> taking = host_.videoStream().takeTurn(VideoPlanCause::restore);
  SessionVideoStream::Turn turn = co_await taking;
  // Read after the wait for the turn, since the capture seen before it may have been replaced.
  CaptureBridge* capture = host_.sessionCapture();
  if (!turn || token.stop_requested() || !capture || !senderReady()) co_return;
  host_.videoStream().holdCeiling(std::nullopt);
  // Skipping the capture when it already runs the plan does not skip the sender, whose settings
  // are written below in either case.
  if (capture->currentPlan() != plan) {
    runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updating = capture->updateConfiguration(plan);
    const runtime::Result<void, ScreenCaptureFailure> updated = co_await updating;
    // A failure here is logged and the sender still gets the plan, so its limits do not stay at
    // the reduced values.
    if (!updated) logger_.error("fixed_h264_capture_restore_failed=%{public}s", describe(updated.error()));
  }
  if (token.stop_requested() || host_.sessionStopping() || !senderReady()) co_return;
  host_.videoStream().writeSender(plan, EstimateStart::kept);
}

// Tells the estimate's judge how far the active mode itself holds the stream down. With a baseline
// maximum of 12 Mbit/s and a capture at 4 it gives 4'000'000; at an equal maximum there is no
// hold, so it gives none.
std::optional<std::int64_t> SessionQualityAdaptation::retinaFlowHeldCeilingBps() const {
  const CaptureBridge* capture = host_.sessionCapture();
  if (!retinaFlowAppliedActively() || !retinaFlowBaselinePlan_ || !capture) return std::nullopt;
  const std::optional<media::VideoStreamPlan> plan = capture->currentPlan();
  if (!plan || plan->maximumBitrateBps >= retinaFlowBaselinePlan_->maximumBitrateBps) return std::nullopt;
  return plan->maximumBitrateBps;
}

// --- Adaptive fusion's inputs ---

void SessionQualityAdaptation::observeContentStateLater(media::RetinaFlowState state) {
  if (adaptiveFusionLifecycleGeneration_ == 0) return;
  std::weak_ptr<void> session = host_.sessionLifetime();
  // Read now and not when the post runs, so that a report from before a restart carries the old
  // number.
  const std::uint64_t generation = adaptiveFusionLifecycleGeneration_;
  executor_.post([this, session, state, generation] {
    if (auto held = session.lock()) adaptiveFusionCoordinator_->observeContentState(state, generation);
  });
}

void SessionQualityAdaptation::reportSessionHealth(media::FusionSessionHealth health) {
  // Outside a run there is nobody to judge the report, so it is not queued.
  if (adaptiveFusionLifecycleGeneration_ == 0) return;
  // The report carries the run it was made for: one that arrives after adaptive fusion restarted
  // is dropped by the coordinator.
  const std::uint64_t generation = adaptiveFusionLifecycleGeneration_;
  std::weak_ptr<void> session = host_.sessionLifetime();
  executor_.post([this, session, health, generation] {
    if (auto held = session.lock()) adaptiveFusionCoordinator_->observeSessionHealth(health, generation);
  });
}

// Measures from the previous call, so it has to be called once per sample: a second call would
// shorten the interval of the next.
std::optional<double> SessionQualityAdaptation::cpuWaitShareSinceLastSample() {
  std::optional<media::SenderLoadEvidence::CpuTimes> now = cpuTimes_ ? cpuTimes_() : std::nullopt;
  const std::optional<double> share = media::SenderLoadEvidence::cpuWaitShare(cpuTimesBefore_, now);
  // Stored even when the reading failed. The next call then has no earlier reading, instead of one
  // that spans two intervals.
  cpuTimesBefore_ = now;
  return share;
}

void SessionQualityAdaptation::observeStatisticsSample(const WebRTCSessionStats& sample) {
  thread_.check();
  // RetinaFlow and adaptive fusion judge the link from what the network shows, not from an
  // estimate that only follows the ceiling the active mode set itself, nor from an estimate, a
  // pacer's delay or a loss on a link the sender barely used, nor from the delays of a computer
  // short of CPU.
  const media::SenderLoadEvidence::Interval interval{
      media::positiveIntFromOptionalDouble(sample.availableOutgoingBitrateBps), sample.transportSendBitrateBps,
      sample.packetLossFraction, sample.roundTripTimeMilliseconds, sample.averagePacketSendDelayMilliseconds,
      executor_.clock().nowMicros(), sample.packetsSentInInterval, cpuWaitShareSinceLastSample()};
  // Used for both coordinators below in place of the sample's own send delay.
  const std::optional<double> queueingDelay = media::SenderLoadEvidence::queueingDelayMilliseconds(interval);
  // Two filters in turn: first the load evidence decides what the estimate is worth, then the held
  // ceiling shows whether it merely mirrors a limit set here. The result may be none.
  const std::optional<std::int64_t> judgedEstimate =
      retinaFlowOwnCeiling_.evidence(senderLoadEvidence_.estimate(interval), retinaFlowHeldCeilingBps());
  media::RetinaFlowNetworkSample network;
  network.estimatedAvailableBitrateBps = judgedEstimate;
  network.roundTripTimeMilliseconds = sample.roundTripTimeMilliseconds;
  network.packetLossFraction = sample.packetLossFraction;
  network.averagePacketSendDelayMilliseconds = queueingDelay;
  network.jitterBufferMilliseconds = sample.averageJitterBufferMilliseconds;
  network.averageQP = sample.averageQP;
  // Goes out with or without an adaptive-fusion run, which the next block requires.
  retinaFlowCoordinator_->updateNetwork(network);
  if (adaptiveFusionLifecycleGeneration_ != 0) {
    const std::uint64_t generation = adaptiveFusionLifecycleGeneration_;
    // Connected means that pictures really flow: a known route, frames and sent bits. Missing
    // rates count as 0. A sample that fails this reports nothing about health, not a lost
    // connection.
    const bool connected = sample.route != WebRTCSessionStats::Route::unknown &&
                           sample.framesPerSecond.value_or(0) > 0 && sample.transportSendBitrateBps.value_or(0) > 0;
    media::AdaptiveFusionNetworkObservation observation =
        AdaptiveFusionHostCoordinator::makeAdaptiveFusionNetworkObservation(sample, judgedEstimate);
    // Replaces the delay the helper took from the sample, so that adaptive fusion and RetinaFlow
    // judge by the same figure.
    observation.packetSendDelayMilliseconds = queueingDelay;
    std::weak_ptr<void> session = host_.sessionLifetime();
    executor_.post([this, session, generation, connected, observation] {
      auto held = session.lock();
      if (!held) return;
      // Health and network travel in one post, which keeps the health report ahead of the
      // observation it belongs to.
      if (connected) {
        adaptiveFusionCoordinator_->observeSessionHealth(media::FusionSessionHealth::connected, generation);
      }
      adaptiveFusionCoordinator_->observeNetwork(observation, generation);
    });
  }
  // The detail plane gets the estimate as measured, not the judged one.
  detailFusionCoordinator_->noteStatistics(sample.availableOutgoingBitrateBps, sample.actualBitrateBps);
}

// --- What reaches the coordinators from outside the media path ---

void SessionQualityAdaptation::configureInputActivityForwarding() {
  // One activation serves both the capture and the input handler, so the two agree on which
  // features are live.
  const media::FeatureHotPathActivation activation(enabledFusionFeatures_);
  // At a session's start there may be no capture yet; prepareCapture() then sets the features on
  // the new one.
  if (CaptureBridge* capture = host_.sessionCapture()) capture->setCaptureFeatures(activation);
  SessionControlReceiver& receiver = host_.sessionReceiver();
  if (!activation.anyActive()) {
    // With no feature active, input events cost nothing beyond the receiver's own work.
    receiver.setInputActivityHandler(nullptr);
    return;
  }
  // Runs on the realtime input queue for pointer motion and scroll: it only queues work, onto
  // the RetinaFlow queue or the main thread, and reaches the adaptation only there.
  std::weak_ptr<RetinaFlowHostCoordinator> retinaFlow = retinaFlowCoordinator_;
  std::weak_ptr<void> session = host_.sessionLifetime();
  runtime::Executor* main = &executor_;
  // The handler holds a copy of the activation, so it keeps the features of this moment. Each
  // place that changes the features therefore calls this method again to replace it.
  receiver.setInputActivityHandler([this, retinaFlow, session, main, activation](media::RetinaFlowActivity activity,
                                                                                std::uint64_t monotonicMicros) {
    if (activation.samplesRetinaFlowCapture && !activity.isEmpty()) {
      if (auto coordinator = retinaFlow.lock()) coordinator->noteActivity(activity, monotonicMicros);
    }
    if (activation.retainsDetailFrames) {
      main->post([this, session] {
        if (auto held = session.lock()) detailFusionCoordinator_->noteInput();
      });
    }
  });
}

void SessionQualityAdaptation::handleViewportChanged(std::uint64_t epoch) {
  thread_.check();
  // Stored before the sync, which sends the plan and the epoch together.
  detailViewportEpoch_ = epoch;
  syncDetailFusionPlan();
}

// Passes on the capture's plan, the viewport epoch and the active mode as they are now. Whoever
// changes one of the three calls this afterwards; without a capture the plan is none.
void SessionQualityAdaptation::syncDetailFusionPlan() {
  const CaptureBridge* capture = host_.sessionCapture();
  detailFusionCoordinator_->updatePlan(capture ? capture->currentPlan() : std::nullopt, detailViewportEpoch_,
                                       retinaFlowAppliedActively());
}

void SessionQualityAdaptation::setPeerCapabilities(wire::VeskCapabilities capabilities) {
  detailFusionCoordinator_->setPeerCapabilities(capabilities);
}

void SessionQualityAdaptation::setSessionConnected(bool connected) {
  detailFusionCoordinator_->setSessionConnected(connected);
}

void SessionQualityAdaptation::noteDetailPlaneAcknowledgement(std::uint64_t generation, bool accepted) {
  detailFusionCoordinator_->noteAcknowledgement(generation, accepted);
}

// Runs as the detail coordinator's onPlaneState callback and turns its signed sizes into the
// unsigned fields of the wire message.
void SessionQualityAdaptation::announceDetailPlaneState(bool active, std::uint64_t generation,
                                                        std::uint64_t viewportEpoch, std::int64_t width,
                                                        std::int64_t height, std::int64_t tileCount,
                                                        std::int64_t targetPixels, std::int64_t targetBytes,
                                                        const std::vector<media::DetailTileRegion>& tiles) {
  const auto narrow = [](std::int64_t value) {
    // Limits before the cast, which would otherwise wrap: -1 becomes 0, and 5'000'000'000 becomes
    // 4'294'967'295.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF'FFFF));
  };
  wire::VeskWire_DetailPlaneState state;
  state.set_active(active);
  state.set_generation(generation);
  state.set_width_pixels(narrow(width));
  state.set_height_pixels(narrow(height));
  state.set_target_tile_count(narrow(tileCount));
  // This field has 64 bits, so only negative values need limiting.
  state.set_target_pixel_count(static_cast<std::uint64_t>(std::max<std::int64_t>(targetPixels, 0)));
  state.set_target_serialized_bytes(narrow(targetBytes));
  for (const media::DetailTileRegion& tile : tiles) {
    wire::VeskWire_DetailPlaneTile* added = state.add_target_tiles();
    added->set_x(narrow(tile.x));
    added->set_y(narrow(tile.y));
    added->set_width(narrow(tile.width));
    added->set_height(narrow(tile.height));
  }
  // An unsent state is logged and not tried again here.
  if (!host_.sessionReceiver().sendDetailPlaneState(state, viewportEpoch)) {
    logger_.error("detail_plane_state_unsent=true");
  }
}

int SessionQualityAdaptation::currentThermalState() const {
  return thermal_ ? static_cast<int>(thermal_->current()) : 0;
}

void SessionQualityAdaptation::beginThermalObservation() {
  // Subscribed before the coordinators read the state, so that no change falls between the two.
  thermalSubscription_.reset();
  if (!thermal_) return;
  std::weak_ptr<void> session = host_.sessionLifetime();
  thermalSubscription_ = thermal_->subscribe([this, session](platform::thermal::ThermalState state) {
    // The lock keeps the session alive while the state is handled; once it is gone, a late notice
    // does nothing.
    if (auto held = session.lock()) handleThermalState(state);
  });
}

void SessionQualityAdaptation::endThermalObservation() { thermalSubscription_.reset(); }

void SessionQualityAdaptation::handleThermalState(platform::thermal::ThermalState state) {
  thread_.check();
  if (host_.sessionStopping()) return;
  const int level = static_cast<int>(state);
  // Adaptive fusion takes the level for a run and so needs its number. The detail plane has no
  // such condition and gets the level whenever the session is not stopping.
  if (adaptiveFusionLifecycleGeneration_ != 0) {
    adaptiveFusionCoordinator_->observeThermalState(level, adaptiveFusionLifecycleGeneration_);
  }
  detailFusionCoordinator_->noteThermalState(level);
}

}  // namespace vesk::host
