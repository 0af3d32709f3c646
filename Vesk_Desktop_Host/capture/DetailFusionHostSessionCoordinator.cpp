/*
 * Decides from a session's stored inputs whether the detail plane may run, and starts the snapshot
 * runs that fill it. Inputs that bear on the decision are stored and followed by reevaluate, which
 * closes the detail channel, keeps it but stops the plane, or activates it and launches a run if
 * the current request epoch still needs one. Counters tell runs apart: lifecycle_ for the
 * attachment, snapshotRequestEpoch_ for the wish for a new still, generation_ for the plane's
 * state, so a run that wakes late can find that it no longer counts. Without attach there is no
 * connection and nothing is opened.
 */
#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/media/detail/DetailFusionBudgetPolicy.h"
#include "core/media/live/PositiveBitrate.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {

using media::DetailTransportActivation;

namespace {

// Generations only rise within an attachment. At this value the code closes the channel instead of
// adding one, because a wrap to 0 would make new generations look older than past ones.
constexpr std::uint64_t kLastGeneration = std::numeric_limits<std::uint64_t>::max();

// The host:: prefix is needed: unqualified, the name would find this wrapper instead of the
// conversion it calls. No channel counts as an empty buffer.
std::int64_t clampedBufferedAmount(const std::shared_ptr<platform::webrtc::DataChannel>& channel) {
  return channel ? host::clampedBufferedAmount(channel->bufferedAmount()) : 0;
}

// The transport switch of a readiness.
DetailTransportActivation activationOf(const DetailSessionReadiness& r) { return r.activation(); }

}  // namespace

// Adding budget - 1 before the division rounds up, so the pause is never too short. One byte at
// 3,000,000 bits per second gives 8,000,000 / 3,000,000 = 2.67, returned as 3 microseconds.
std::uint64_t detailPacingPauseMicros(std::int64_t serializedBytes, std::int64_t budgetBps) {
  if (budgetBps < 1 || serializedBytes < 1) return 0;
  const auto bits = static_cast<std::uint64_t>(serializedBytes) * 8 * 1'000'000;
  const auto budget = static_cast<std::uint64_t>(budgetBps);
  return (bits + budget - 1) / budget;
}

// The sender's start time is read through environment_, not the parameter, which has been moved
// from by then. This relies on environment_ being declared before sender_, and on uptimeClock
// being set.
DetailFusionHostSessionCoordinator::DetailFusionHostSessionCoordinator(DetailFusionHostEnvironment environment)
    : environment_(std::move(environment)),
      sender_(std::make_unique<DetailReliableHostSender>(environment_.uptimeClock->nowMicros())) {}

DetailFusionHostSessionCoordinator::~DetailFusionHostSessionCoordinator() {
  // Dropping the handles stops every task at its current wait; none of them runs again.
  snapshotTask_ = {};
  inputQuietTask_ = {};
  retired_.clear();
  if (detailChannel_) detailChannel_->close();
}

std::uint64_t DetailFusionHostSessionCoordinator::nowMicros() const { return environment_.uptimeClock->nowMicros(); }

// Empties the slot without destroying a task that is still suspended: that one moves to retired_,
// where it can finish its cancelled wait. Finished tasks are swept out at each call, so the list
// does not grow with every cancellation.
void DetailFusionHostSessionCoordinator::retire(runtime::Task<void>& task) {
  std::erase_if(retired_, [](const runtime::Task<void>& t) { return t.done(); });
  if (!task.valid()) return;
  task.cancel();
  if (!task.done()) retired_.push_back(std::move(task));
  task = {};
}

void DetailFusionHostSessionCoordinator::cancelSnapshotTask() { retire(snapshotTask_); }

void DetailFusionHostSessionCoordinator::attach(std::shared_ptr<platform::webrtc::PeerConnection> connection,
                                                std::shared_ptr<DetailSnapshotSource> capture,
                                                std::weak_ptr<platform::webrtc::DataChannel> fastChannel,
                                                std::weak_ptr<platform::webrtc::DataChannel> reliableChannel,
                                                bool featureFlagEnabled) {
  thread_.check();
  // Must come before the new members are stored, since it clears the same fields. The counter then
  // rises a second time, so one attach moves lifecycle_ by two; only inequality matters to the
  // tasks that compare it.
  reset();
  lifecycle_ += 1;
  connection_ = std::move(connection);
  capture_ = std::move(capture);
  fastChannel_ = std::move(fastChannel);
  reliableChannel_ = std::move(reliableChannel);
  featureFlagEnabled_ = featureFlagEnabled;
  thermalPressure_ =
      media::fusionThermalPressureFromSystemState(environment_.thermalState ? environment_.thermalState() : 0);
  reevaluate();
}

void DetailFusionHostSessionCoordinator::reset() {
  thread_.check();
  // Raised before anything is cancelled, so that a task which wakes from its cancelled wait
  // already sees a foreign lifecycle and leaves the state alone.
  lifecycle_ += 1;
  cancelSnapshotTask();
  retire(inputQuietTask_);
  // Has to run while viewportEpoch_ and generation_ still hold the old session's values: it needs
  // both to tell the session that the plane is off, and it does nothing once the viewport epoch is
  // 0.
  deactivatePlane();
  closeDetailChannel();
  connection_.reset();
  capture_.reset();
  fastChannel_.reset();
  reliableChannel_.reset();
  plan_.reset();
  peerCapabilities_ = {};
  featureFlagEnabled_ = false;
  sessionConnected_ = false;
  retinaFlowActive_ = false;
  inputActive_ = false;
  planeActive_ = false;
  // The defaults from here on are the pessimistic ones (motion, severe, critical), so a new
  // attachment starts from the worst case until real inputs arrive. snapshotLaunch_ is left out on
  // purpose of the reset: it keeps counting across attachments.
  contentState_ = media::RetinaFlowState::motion;
  networkPressure_ = media::RetinaFlowNetworkPressure::severe;
  estimatedAvailableBitrateBps_.reset();
  baseVideoBitrateBps_ = 0;
  thermalPressure_ = media::FusionThermalPressure::critical;
  acknowledgedGeneration_.reset();
  rejectedGeneration_.reset();
  generation_ = 0;
  snapshotRequestEpoch_ = 0;
  completedSnapshotRequestEpoch_ = 0;
  viewportEpoch_ = 0;
  snapshotAttemptCount_ = 0;
  sender_ = std::make_unique<DetailReliableHostSender>(nowMicros());
}

DetailSessionReadiness DetailFusionHostSessionCoordinator::makeReadiness() const {
  DetailSessionReadiness r;
  r.featureFlagEnabled = featureFlagEnabled_;
  r.localCapabilities = environment_.localCapabilities;
  r.negotiatedCapabilities = peerCapabilities_;
  r.sessionConnected = sessionConnected_;
  r.retinaFlowActive = retinaFlowActive_;
  r.contentState = contentState_;
  r.inputActive = inputActive_;
  r.networkPressure = networkPressure_;
  r.thermalPressure = thermalPressure_;
  if (plan_) {
    const std::int64_t w = plan_->captureSize.width;
    const std::int64_t h = plan_->captureSize.height;
    // The sides are bounded before they are multiplied, which keeps the products small. 2560 x
    // 1600 is 4,096,000 pixels and gets a plan with 20,480,000 as its third value; 2880 x 1800 is
    // 5,184,000 and gets none, and without an atlas plan activateAndSchedule does nothing.
    if (w >= 1 && w <= 16'384 && h >= 1 && h <= 16'384 && w * h <= 5'033'164) {
      r.atlasPlan = media::DetailAtlasPlan{w, h, 5 * w * h};
    }
  }
  r.temporalFenceReady = environment_.temporalFenceReady;
  return r;
}

void DetailFusionHostSessionCoordinator::reevaluate() {
  thread_.check();
  const DetailSessionReadiness r = makeReadiness();
  const bool wants = featureFlagEnabled_ && peerCapabilities_.contains(wire::VeskCapabilities::detailPlane) &&
                     r.temporalFenceReady && connection_ != nullptr;
  // A channel that closed by itself is let go first, so that the ready path below can open a new
  // one instead of reusing a dead one.
  if (detailChannel_ && detailChannel_->state() == platform::webrtc::DataChannelState::closed) closeDetailChannel();
  const bool blocked = !r.isReady();
  if (!wants) {
    if (detailChannel_) {
      deactivatePlane();
      cancelSnapshotTask();
      closeDetailChannel();
    }
    return;
  }
  // Wanted but blocked for now, for example by input: the run and the plane stop but the channel
  // stays open, so the next ready moment need not open it again.
  if (blocked) {
    if (detailChannel_) {
      deactivatePlane();
      cancelSnapshotTask();
      sender_->queue().setActivation(activationOf(r));
    }
    return;
  }
  activateAndSchedule(r);
}

void DetailFusionHostSessionCoordinator::activateAndSchedule(const DetailSessionReadiness& r) {
  if (!connection_ || !capture_ || !plan_ || !r.atlasPlan) return;
  const DetailTransportActivation activation = activationOf(r);
  if (detailChannel_) {
    sender_->queue().setActivation(activation);
  } else {
    std::shared_ptr<platform::webrtc::DataChannel> channel =
        DetailReliableHostSender::openDetailChannel(*connection_, activation);
    if (!channel) return;
    // The channel becomes a member only after the sender has taken it. On failure it is closed
    // here, since nothing else holds it for a later close.
    if (!sender_->attach(channel, activation)) {
      channel->close();
      return;
    }
    detailChannel_ = std::move(channel);
  }
  // At most three runs for one request epoch, and none while one runs.
  if (snapshotTask_.valid() || completedSnapshotRequestEpoch_ >= snapshotRequestEpoch_ || snapshotAttemptCount_ > 2) {
    return;
  }
  if (generation_ == kLastGeneration) {
    closeDetailChannel();
    return;
  }
  // Counted at launch, not at success, so failed and cancelled runs use up attempts too.
  // updatePlan and noteContentDecision set the count back to 0.
  snapshotAttemptCount_ += 1;
  snapshotLaunch_ += 1;
  // The request freezes what the run was started for. Its generation is the next free number, not
  // yet taken: generation_ itself moves only when announcePlane accepts the run.
  const DetailSnapshotRequest request{lifecycle_,
                                      snapshotRequestEpoch_,
                                      viewportEpoch_,
                                      generation_ + 1,
                                      r.atlasPlan->widthPixels,
                                      r.atlasPlan->heightPixels,
                                      snapshotLaunch_};
  snapshotTask_ = runSnapshotTask(request, *plan_, capture_, snapshotLaunch_);
  snapshotTask_.start(*environment_.mainExecutor);
}

void DetailFusionHostSessionCoordinator::deactivatePlane() {
  // A plane that is already off is not announced again, so callers may call this repeatedly.
  if (!planeActive_ || viewportEpoch_ == 0) return;
  sender_->queue().setActivation(DetailTransportActivation::inactive);
  planeActive_ = false;
  if (generation_ == kLastGeneration) {
    closeDetailChannel();
    return;
  }
  // Switching off takes a number of its own. If generation 4 was on, the session hears "off" as 5,
  // a late acknowledgement of 4 no longer matches, and the next run asks for 6.
  generation_ += 1;
  if (onPlaneState) onPlaneState(false, generation_, viewportEpoch_, 0, 0, 0, 0, 0, {});
}

void DetailFusionHostSessionCoordinator::closeDetailChannel() {
  sender_->queue().setActivation(DetailTransportActivation::inactive);
  sender_->detach();
  sender_->queue().setActivation(DetailTransportActivation::inactive);
  if (detailChannel_) detailChannel_->close();
  detailChannel_.reset();
}

void DetailFusionHostSessionCoordinator::updatePlan(std::optional<media::VideoStreamPlan> plan,
                                                    std::uint64_t viewportEpoch, bool retinaFlowActive) {
  thread_.check();
  if (plan != plan_ || viewportEpoch != viewportEpoch_) {
    // Done before the new values are stored, so the "off" notice carries the viewport epoch under
    // which the plane was announced.
    deactivatePlane();
    cancelSnapshotTask();
    snapshotAttemptCount_ = 0;
    snapshotRequestEpoch_ += 1;
  } else if (retinaFlowActive != retinaFlowActive_) {
    // A change of this flag alone cancels nothing here: a running run stops being current because
    // its request epoch is now older. The attempt count carries over.
    snapshotRequestEpoch_ += 1;
  }
  plan_ = plan;
  viewportEpoch_ = viewportEpoch;
  retinaFlowActive_ = retinaFlowActive;
  reevaluate();
}

void DetailFusionHostSessionCoordinator::noteContentDecision(const media::RetinaFlowDecision& decision) {
  thread_.check();
  // Only the step into detailRefinement asks for a new still; repeated decisions with the same
  // state do not. Since noteInput puts the state back to motion, the first refinement decision
  // after an input counts as a new step.
  if (contentState_ != media::RetinaFlowState::detailRefinement &&
      decision.state == media::RetinaFlowState::detailRefinement) {
    snapshotRequestEpoch_ += 1;
    snapshotAttemptCount_ = 0;
  }
  contentState_ = decision.state;
  networkPressure_ = decision.networkPressure;
  baseVideoBitrateBps_ = std::max<std::int64_t>(0, decision.baseVideoMaximumBitrateBps);
  reevaluate();
}

void DetailFusionHostSessionCoordinator::noteInput() {
  thread_.check();
  inputActive_ = true;
  contentState_ = media::RetinaFlowState::motion;
  // A timer of this attachment: replaced at each input, so the last input counts.
  inputQuietTask_ = {};
  inputQuietTask_ = runInputQuiet(lifecycle_);
  inputQuietTask_.start(*environment_.mainExecutor);
  reevaluate();
}

runtime::Task<void> DetailFusionHostSessionCoordinator::runInputQuiet(std::uint64_t lifecycle) {
  auto quiet = runtime::sleepFor(*environment_.mainExecutor, kInputQuiet);
  const runtime::SleepOutcome slept = co_await quiet;
  if (slept == runtime::SleepOutcome::cancelled) co_return;
  if (lifecycle != lifecycle_) co_return;
  // Only the input flag is cleared. The content state stays at motion until a new decision changes
  // it.
  inputActive_ = false;
  reevaluate();
}

void DetailFusionHostSessionCoordinator::noteAcknowledgement(std::uint64_t generation, bool accepted) {
  thread_.check();
  // An answer to an earlier generation, or one that comes after the plane went off, is dropped.
  // The result is only stored here; waitForAcknowledgement finds it at its next poll.
  if (!planeActive_ || generation_ == 0 || generation != generation_) return;
  if (accepted) {
    acknowledgedGeneration_ = generation;
  } else {
    rejectedGeneration_ = generation;
  }
}

void DetailFusionHostSessionCoordinator::noteThermalState(int state) {
  thread_.check();
  thermalPressure_ = media::fusionThermalPressureFromSystemState(state);
  reevaluate();
}

void DetailFusionHostSessionCoordinator::setPeerCapabilities(wire::VeskCapabilities negotiated) {
  thread_.check();
  peerCapabilities_ = negotiated;
  reevaluate();
}

void DetailFusionHostSessionCoordinator::setSessionConnected(bool connected) {
  thread_.check();
  sessionConnected_ = connected;
  reevaluate();
}

void DetailFusionHostSessionCoordinator::setFeatureFlagEnabled(bool enabled) {
  thread_.check();
  featureFlagEnabled_ = enabled;
  reevaluate();
}

void DetailFusionHostSessionCoordinator::noteStatistics(std::optional<double> availableOutgoingBitrateBps,
                                                        std::optional<double> actualBitrateBps) {
  thread_.check();
  estimatedAvailableBitrateBps_ = media::positiveIntFromOptionalDouble(availableOutgoingBitrateBps);
  // This field is also written by noteContentDecision, and the later of the two wins.
  if (const auto base = media::positiveIntFromOptionalDouble(actualBitrateBps)) baseVideoBitrateBps_ = *base;
  reevaluate();
}

// Compares the frozen request with the live state, readiness included, so a run can become
// outdated without having been cancelled. It does not look at the launch number; superseded does
// that.
bool DetailFusionHostSessionCoordinator::requestIsCurrent(const DetailSnapshotRequest& request) const {
  return lifecycle_ == request.lifecycle && snapshotRequestEpoch_ == request.requestEpoch &&
         viewportEpoch_ == request.viewportEpoch && plan_ && plan_->captureSize.width == request.widthPixels &&
         plan_->captureSize.height == request.heightPixels && makeReadiness().isReady() && detailChannel_ != nullptr;
}

media::DetailTransportPrimaryTrafficState DetailFusionHostSessionCoordinator::primaryTrafficState() const {
  const auto fast = fastChannel_.lock();
  const auto reliable = reliableChannel_.lock();
  // One waiting byte on either control channel is enough to hold detail back. A control channel
  // that no longer exists counts as having nothing to send.
  const bool control = (fast && fast->bufferedAmount() != 0) || (reliable && reliable->bufferedAmount() != 0);
  return media::DetailTransportPrimaryTrafficState(
      control, networkPressure_ != media::RetinaFlowNetworkPressure::normal,
      detailChannel_ && detailChannel_->state() == platform::webrtc::DataChannelState::open,
      clampedBufferedAmount(detailChannel_));
}

// The base rate is a parameter because the sending steps raise it to the plan's minimum before
// they ask for a budget.
media::DetailFusionBudgetInput DetailFusionHostSessionCoordinator::budgetInput(std::int64_t baseVideoBitrateBps) const {
  media::DetailFusionBudgetInput input;
  input.estimatedAvailableBitrateBps = estimatedAvailableBitrateBps_;
  input.baseVideoBitrateBps = baseVideoBitrateBps;
  input.contentState = contentState_;
  input.inputActive = inputActive_;
  input.networkPressure = networkPressure_;
  input.thermalPressure = thermalPressure_;
  return input;
}

}  // namespace vesk::host
