#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/quality/RetinaFlowChangeSignalSource.h"
#include "core/media/quality/RetinaFlowConfiguration.h"
#include "core/media/quality/RetinaFlowCoverage.h"
#include "core/media/quality/RetinaFlowDecision.h"
#include "core/media/quality/RetinaFlowDirtyMetadataHealth.h"
#include "core/media/quality/RetinaFlowKeyframeReason.h"
#include "core/media/quality/RetinaFlowSample.h"
#include "core/media/live/RetinaFlowState.h"

namespace vesk::media {

// Classifies the captured display, sample by sample, into `motion`, `settling` and
// `detailRefinement`, gives the encoder a frame-rate and bit-rate ceiling for the state (lowered
// under network pressure) and advises key frames when a still picture should be refreshed or the
// change measurement became unreliable.
//
// A plain value with no clock of its own: every time comes in with the sample. Samples earlier
// than the previous one are not trusted: they force `motion` and a recovery key frame. The owner
// serialises calls; a new configuration means a new policy.
class RetinaFlowPolicy {
 public:
  explicit RetinaFlowPolicy(RetinaFlowConfiguration configuration);

  // Updates the state from one sample and returns the decision for it. Never fails.
  RetinaFlowDecision evaluate(const RetinaFlowSample& sample);

  // The pure rules the policy applies to every sample.
  static RetinaFlowCoverage analyzeDirtyRects(const std::optional<std::vector<RetinaFlowPixelRect>>& dirtyRects,
                                              std::int64_t frameWidth, std::int64_t frameHeight,
                                              std::int64_t maximumDirtyRectCount) {
    return analyzeRetinaFlowDirtyRects(dirtyRects, frameWidth, frameHeight, maximumDirtyRectCount);
  }
  static RetinaFlowNetworkPressure networkPressure(const RetinaFlowNetworkSample& sample) {
    return retinaFlowNetworkPressure(sample);
  }
  static RetinaFlowQualityPressure qualityPressure(std::optional<double> averageQP);

  const RetinaFlowConfiguration& configuration() const { return configuration_; }
  RetinaFlowState state() const { return state_; }
  std::optional<std::uint64_t> lastTimestampMicros() const { return lastTimestampMicros_; }
  std::optional<std::uint64_t> stableSinceMicros() const { return stableSinceMicros_; }
  std::optional<std::uint64_t> activityMotionHoldUntilMicros() const { return activityMotionHoldUntilMicros_; }
  std::optional<std::uint64_t> lastKeyframeMicros() const { return lastKeyframeMicros_; }
  std::optional<RetinaFlowKeyframeReason> pendingKeyframe() const { return pendingKeyframe_; }
  std::int64_t consecutiveUnhealthyDirtyFrames() const { return consecutiveUnhealthyDirtyFrames_; }
  bool dirtyFallbackActive() const { return dirtyFallbackActive_; }
  std::int64_t consecutiveChangingFrames() const { return consecutiveChangingFrames_; }

 private:
  void measure(const RetinaFlowSample& sample);
  // Returns the fallback reason that the update itself raised, if any.
  std::optional<RetinaFlowFallbackReason> updateState(const RetinaFlowSample& sample, bool inOrder);
  void frameTransition(double changedRatio, const RetinaFlowSample& sample);
  void startActivityHold(std::uint64_t now);
  void settleCheck(std::uint64_t now);
  void decideKeyframe(std::uint64_t now, RetinaFlowDecision& decision);

  RetinaFlowConfiguration configuration_;
  RetinaFlowState state_ = RetinaFlowState::motion;
  std::optional<std::uint64_t> lastTimestampMicros_;
  std::optional<std::uint64_t> stableSinceMicros_;
  std::optional<std::uint64_t> activityMotionHoldUntilMicros_;
  std::optional<std::uint64_t> lastKeyframeMicros_;
  std::optional<RetinaFlowKeyframeReason> pendingKeyframe_;
  std::int64_t consecutiveUnhealthyDirtyFrames_ = 0;
  bool dirtyFallbackActive_ = false;
  RetinaFlowDirtyMetadataHealth lastDirtyHealth_ = RetinaFlowDirtyMetadataHealth::missing;
  std::optional<double> lastDirtyRatio_;
  RetinaFlowChangeSignalSource lastChangeSignalSource_ = RetinaFlowChangeSignalSource::unavailable;
  std::optional<double> lastEffectiveChangedRatio_;
  std::int64_t consecutiveChangingFrames_ = 0;
};

}  // namespace vesk::media
