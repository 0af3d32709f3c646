/*
 * Chooses a content state (motion, settling or detail refinement) from captured frames, input
 * activity and timer samples, and turns it into frame-rate, bit-rate and key-frame advice.
 * `evaluate` first measures how much a captured frame changed, then moves the state, and last
 * derives the limits and the key-frame request from the new state. Measurements, counters and a
 * pending key frame persist between calls, so samples must arrive in time order. A clock that
 * steps back, or too many frames in a row without a usable measurement, forces motion until a
 * frame can be measured again.
 */
#include "core/media/quality/RetinaFlowPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::media {

namespace {

constexpr std::uint64_t kMaxMicros = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > kMaxMicros - b ? kMaxMicros : a + b;
}

bool isUnitInterval(double value) {
  return std::isfinite(value) && value >= 0 && value <= 1;
}

// Only severe pressure lowers the frame rate; constrained pressure keeps it and cuts the bit rate
// alone.
std::int64_t frameRateCeiling(RetinaFlowState state, RetinaFlowNetworkPressure network) {
  const bool severe = network == RetinaFlowNetworkPressure::severe;
  switch (state) {
    case RetinaFlowState::motion:
      return severe ? 30 : 60;
    case RetinaFlowState::settling:
      return severe ? 24 : 45;
    case RetinaFlowState::detailRefinement:
      return severe ? 8 : 15;
  }
  return severe ? 30 : 60;
}

double baseBitrate(RetinaFlowState state) {
  switch (state) {
    case RetinaFlowState::motion:
      return 28'000'000;
    case RetinaFlowState::settling:
      return 16'000'000;
    case RetinaFlowState::detailRefinement:
      return 8'000'000;
  }
  return 28'000'000;
}

double networkFactor(RetinaFlowNetworkPressure network) {
  switch (network) {
    case RetinaFlowNetworkPressure::normal:
      return 1.0;
    case RetinaFlowNetworkPressure::constrained:
      return 0.32;
    case RetinaFlowNetworkPressure::severe:
      return 0.18;
  }
  return 1.0;
}

// Poor quality earns extra bits only on a normal network, where more traffic does not add to
// congestion. Quality to spare gives bits back, except in motion.
double qualityFactor(RetinaFlowState state, RetinaFlowNetworkPressure network, RetinaFlowQualityPressure quality) {
  if (quality == RetinaFlowQualityPressure::high && network == RetinaFlowNetworkPressure::normal) return 1.25;
  if (quality == RetinaFlowQualityPressure::low && state != RetinaFlowState::motion) return 0.85;
  return 1.0;
}

// The ceiling in whole 100 kbps steps, never below 100 kbps nor above the configured maximum.
std::int64_t bitrateCeiling(RetinaFlowState state, RetinaFlowNetworkPressure network,
                            RetinaFlowQualityPressure quality, std::int64_t maximumTotalBitrateBps) {
  constexpr std::int64_t kStep = 100'000;
  const double product = baseBitrate(state) * networkFactor(network) * qualityFactor(state, network, quality);
  // Settling on a constrained network at nominal quality gives 16,000,000 × 0.32 = 5,120,000, cut
  // to 5,100,000.
  std::int64_t bitrate = std::min(static_cast<std::int64_t>(product), maximumTotalBitrateBps);
  bitrate = bitrate / kStep * kStep;
  bitrate = std::max(bitrate, kStep);
  return std::min(bitrate, maximumTotalBitrateBps);
}

}  // namespace

RetinaFlowPolicy::RetinaFlowPolicy(RetinaFlowConfiguration configuration) : configuration_(configuration) {}

// A higher QP means coarser quantisation and so more pressure: up to 24 is low, from 38 is high. A
// missing, negative or non-finite value is nominal and leaves the bit rate alone.
RetinaFlowQualityPressure RetinaFlowPolicy::qualityPressure(std::optional<double> averageQP) {
  if (!averageQP || !std::isfinite(*averageQP) || *averageQP < 0) return RetinaFlowQualityPressure::nominal;
  if (*averageQP <= 24) return RetinaFlowQualityPressure::low;
  if (*averageQP >= 38) return RetinaFlowQualityPressure::high;
  return RetinaFlowQualityPressure::nominal;
}

RetinaFlowDecision RetinaFlowPolicy::evaluate(const RetinaFlowSample& sample) {
  const std::uint64_t now = sample.monotonicMicros;
  // Equal timestamps are in order. The new time is stored even after a step back, so later samples
  // are compared with the new clock and one step triggers this only once.
  const bool inOrder = !lastTimestampMicros_ || now >= *lastTimestampMicros_;
  lastTimestampMicros_ = now;

  // Must come before `updateState`, which reads the measured ratio. Pulses and timer samples skip
  // it, so their decisions repeat the last frame's measurement.
  if (sample.kind == RetinaFlowSampleKind::capturedFrame) measure(sample);

  auto fallbackReason = updateState(sample, inOrder);
  // Keeps the reason on every decision while the fallback lasts, including those for pulses and
  // timer samples.
  if (!fallbackReason && dirtyFallbackActive_) fallbackReason = RetinaFlowFallbackReason::dirtyMetadataUnreliable;

  RetinaFlowDecision decision;
  decision.state = state_;
  decision.dirtyMetadataHealth = lastDirtyHealth_;
  decision.dirtyRatio = lastDirtyRatio_;
  decision.changeSignalSource = lastChangeSignalSource_;
  decision.effectiveChangedRatio = lastEffectiveChangedRatio_;
  decision.consecutiveUnhealthyDirtyFrames = consecutiveUnhealthyDirtyFrames_;
  decision.fallbackReason = fallbackReason;
  decision.networkPressure = networkPressure(sample.network);
  decision.qualityPressure = qualityPressure(sample.network.averageQP);
  decision.maximumFPS =
      std::min(frameRateCeiling(state_, decision.networkPressure), configuration_.receiverMaximumFPS());
  decision.baseVideoMaximumBitrateBps = bitrateCeiling(state_, decision.networkPressure, decision.qualityPressure,
                                                       configuration_.maximumTotalBitrateBps());
  decision.totalMaximumBitrateBps = decision.baseVideoMaximumBitrateBps;
  decision.detailMaximumBitrateBps = 0;
  decideKeyframe(now, decision);
  return decision;
}

// Prefers valid dirty rectangles, then a sufficiently confident visual comparison, and otherwise
// leaves no ratio. The health recorded is that of the metadata even when the visual signal
// supplies the ratio.
void RetinaFlowPolicy::measure(const RetinaFlowSample& sample) {
  const auto coverage = analyzeDirtyRects(sample.dirtyRects, sample.frameSize.width, sample.frameSize.height,
                                          configuration_.maximumDirtyRectCount());
  lastDirtyHealth_ = coverage.health;
  lastDirtyRatio_ = coverage.dirtyRatio;

  if (coverage.health == RetinaFlowDirtyMetadataHealth::valid && coverage.dirtyRatio) {
    lastChangeSignalSource_ = RetinaFlowChangeSignalSource::dirtyMetadata;
    lastEffectiveChangedRatio_ = coverage.dirtyRatio;
    return;
  }
  const auto& visual = sample.visualChange;
  if (visual && isUnitInterval(visual->changedFraction) && isUnitInterval(visual->edgeEnergyDelta) &&
      isUnitInterval(visual->confidence) && visual->confidence >= configuration_.minimumVisualChangeConfidence()) {
    lastChangeSignalSource_ = RetinaFlowChangeSignalSource::gpuLumaFallback;
    // The larger of the two signals counts. The amplified edge change is capped at 1 to keep the
    // ratio within 0 to 1: a delta of 0.3 with an amplification of 4 would give 1.2 and counts as
    // 1.
    lastEffectiveChangedRatio_ = std::max(
        visual->changedFraction, std::min(visual->edgeEnergyDelta * configuration_.visualEdgeEnergyAmplification(), 1.0));
    return;
  }
  lastChangeSignalSource_ = RetinaFlowChangeSignalSource::unavailable;
  lastEffectiveChangedRatio_.reset();
}

std::optional<RetinaFlowFallbackReason> RetinaFlowPolicy::updateState(const RetinaFlowSample& sample, bool inOrder) {
  const std::uint64_t now = sample.monotonicMicros;
  if (!inOrder) {
    // A clock that went back means the change history cannot be trusted: assume motion and ask
    // for a fresh picture.
    state_ = RetinaFlowState::motion;
    stableSinceMicros_.reset();
    // Both times came from the clock before the step; a hold deadline kept from it could lie far
    // ahead of the new time and pin the state to motion.
    activityMotionHoldUntilMicros_.reset();
    consecutiveUnhealthyDirtyFrames_ = configuration_.unhealthyDirtyFrameLimit();
    dirtyFallbackActive_ = true;
    pendingKeyframe_ = RetinaFlowKeyframeReason::dirtyMetadataRecovery;
    return RetinaFlowFallbackReason::nonMonotonicTimestamp;
  }
  switch (sample.kind) {
    case RetinaFlowSampleKind::activityPulse:
      if (!sample.activity.isEmpty()) {
        state_ = RetinaFlowState::motion;
        stableSinceMicros_.reset();
        startActivityHold(now);
      }
      return std::nullopt;
    case RetinaFlowSampleKind::settlingTimer:
      // Lets the state reach detail refinement when no further frame arrives to trigger the check.
      settleCheck(now);
      return std::nullopt;
    case RetinaFlowSampleKind::capturedFrame:
      break;
  }

  // A frame without a ratio proves neither change nor stillness. It breaks the run of changing
  // frames and clears the stillness clock, but leaves the state alone until the limit is reached:
  // with a limit of 3, the first two such frames keep the state and the third forces motion.
  if (!lastEffectiveChangedRatio_) {
    consecutiveChangingFrames_ = 0;
    const std::int64_t limit = configuration_.unhealthyDirtyFrameLimit();
    const std::int64_t unhealthy = consecutiveUnhealthyDirtyFrames_ < limit ? consecutiveUnhealthyDirtyFrames_ + 1 : limit;
    consecutiveUnhealthyDirtyFrames_ = unhealthy;
    if (!sample.activity.isEmpty()) {
      state_ = RetinaFlowState::motion;
      startActivityHold(now);
    }
    stableSinceMicros_.reset();
    if (unhealthy >= limit) {
      state_ = RetinaFlowState::motion;
      // Only entering the fallback asks for a key frame; further unmeasured frames do not ask
      // again.
      if (!dirtyFallbackActive_) pendingKeyframe_ = RetinaFlowKeyframeReason::dirtyMetadataRecovery;
      dirtyFallbackActive_ = true;
      return RetinaFlowFallbackReason::dirtyMetadataUnreliable;
    }
    return std::nullopt;
  }

  const double changedRatio = *lastEffectiveChangedRatio_;
  // One measured frame is enough to end the fallback.
  consecutiveUnhealthyDirtyFrames_ = 0;
  dirtyFallbackActive_ = false;
  // Counts frames in a row at or above the settling ratio. It stops at the threshold, as only
  // reaching that matters.
  consecutiveChangingFrames_ = changedRatio >= configuration_.settlingDirtyRatio()
                                   ? std::min(consecutiveChangingFrames_ + 1,
                                              configuration_.continuousMotionFrameThreshold())
                                   : 0;
  frameTransition(changedRatio, sample);
  return std::nullopt;
}

// Tests run from strongest to weakest: input activity, then the activity hold, a run of changing
// frames or one large change, then a small change, and last a still frame.
void RetinaFlowPolicy::frameTransition(double changedRatio, const RetinaFlowSample& sample) {
  const std::uint64_t now = sample.monotonicMicros;
  const bool changing = changedRatio >= configuration_.settlingDirtyRatio();
  // Any visible change arms a refresh for when the picture comes to rest.
  if (changing && !pendingKeyframe_) pendingKeyframe_ = RetinaFlowKeyframeReason::settledContent;

  if (!sample.activity.isEmpty()) {
    state_ = RetinaFlowState::motion;
    stableSinceMicros_.reset();
    startActivityHold(now);
    return;
  }
  if ((activityMotionHoldUntilMicros_ && now < *activityMotionHoldUntilMicros_) ||
      consecutiveChangingFrames_ >= configuration_.continuousMotionFrameThreshold() ||
      changedRatio >= configuration_.motionDirtyRatio()) {
    state_ = RetinaFlowState::motion;
    stableSinceMicros_.reset();
    return;
  }
  if (changing) {
    // Each such frame restarts the stillness clock.
    state_ = RetinaFlowState::settling;
    stableSinceMicros_ = now;
    return;
  }
  // Still frames leave motion by way of settling, never straight to detail refinement, and keep
  // detail refinement once it is reached.
  switch (state_) {
    case RetinaFlowState::motion:
      state_ = RetinaFlowState::settling;
      stableSinceMicros_ = now;
      break;
    case RetinaFlowState::settling:
      settleCheck(now);
      break;
    case RetinaFlowState::detailRefinement:
      break;
  }
}

void RetinaFlowPolicy::startActivityHold(std::uint64_t now) {
  // Saturates, since a wrapped deadline would lie in the past and end the hold at once.
  activityMotionHoldUntilMicros_ = saturatingAdd(now, configuration_.activityMotionHoldMicros());
}

void RetinaFlowPolicy::settleCheck(std::uint64_t now) {
  if (state_ != RetinaFlowState::settling || dirtyFallbackActive_) return;
  // An unmeasured frame may have cleared the clock while settling, so the full stillness time
  // starts again here. With 500,000 µs required and a start at 1,000,000, a check at 1,400,000
  // changes nothing and one at 1,500,000 moves to detail refinement.
  if (!stableSinceMicros_) stableSinceMicros_ = now;
  if (now >= *stableSinceMicros_ && now - *stableSinceMicros_ >= configuration_.stillnessMicros()) {
    state_ = RetinaFlowState::detailRefinement;
  }
}

// Runs after the state update because a settled-content request depends on the new state. A
// request stays pending until it is issued, so waiting or cooldown delays it but does not drop it.
void RetinaFlowPolicy::decideKeyframe(std::uint64_t now, RetinaFlowDecision& decision) {
  if (!pendingKeyframe_) return;
  // A settled-content refresh waits until the picture has actually settled.
  if (*pendingKeyframe_ == RetinaFlowKeyframeReason::settledContent && state_ != RetinaFlowState::detailRefinement) {
    return;
  }
  if (lastKeyframeMicros_ &&
      (now < *lastKeyframeMicros_ || now - *lastKeyframeMicros_ < configuration_.minimumKeyframeIntervalMicros())) {
    // Reports the held-back reason on each decision made during the cooldown; the pending request
    // is left in place for a later one.
    decision.keyframeCooldownReason = pendingKeyframe_;
    return;
  }
  decision.keyframeRequest = pendingKeyframe_;
  lastKeyframeMicros_ = now;
  pendingKeyframe_.reset();
}

}  // namespace vesk::media
