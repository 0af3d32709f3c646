#pragma once

#include <cstdint>

namespace vesk::media {

// The tuning of one RetinaFlow policy. Every value is clamped into its usable range when the
// configuration is made, so a configuration never fails and never holds a value the policy
// cannot work with (a NaN ratio, a zero stillness time, a frame rate above the receiver's limit).
class RetinaFlowConfiguration {
 public:
  static constexpr std::int64_t maximumTotalBitrateLimitBps = 28'000'000;
  static constexpr std::int64_t maximumFPSLimit = 60;

  // Clamps: receiverMaximumFPS 1 ... 60; maximumTotalBitrateBps 100,000 ... 28,000,000;
  // motionDirtyRatio 0 ... 1 (0.12 when not finite); settlingDirtyRatio 0 ... 1 (0.002 when not
  // finite), then at most motionDirtyRatio; stillnessMicros at least 1;
  // continuousMotionFrameThreshold 2 ... 8; activityMotionHoldMicros at most 1 s;
  // unhealthyDirtyFrameLimit and maximumDirtyRectCount at least 1;
  // minimumVisualChangeConfidence 0 ... 1 (0.8 when not finite);
  // visualEdgeEnergyAmplification 0 ... 16 (4 when not finite).
  RetinaFlowConfiguration(std::int64_t receiverMaximumFPS, std::int64_t maximumTotalBitrateBps,
                          double motionDirtyRatio, double settlingDirtyRatio, std::uint64_t stillnessMicros,
                          std::int64_t continuousMotionFrameThreshold, std::uint64_t activityMotionHoldMicros,
                          std::int64_t unhealthyDirtyFrameLimit, std::uint64_t minimumKeyframeIntervalMicros,
                          std::int64_t maximumDirtyRectCount, double minimumVisualChangeConfidence,
                          double visualEdgeEnergyAmplification);

  std::int64_t receiverMaximumFPS() const { return receiverMaximumFPS_; }
  std::int64_t maximumTotalBitrateBps() const { return maximumTotalBitrateBps_; }
  double motionDirtyRatio() const { return motionDirtyRatio_; }
  double settlingDirtyRatio() const { return settlingDirtyRatio_; }
  std::uint64_t stillnessMicros() const { return stillnessMicros_; }
  std::int64_t continuousMotionFrameThreshold() const { return continuousMotionFrameThreshold_; }
  std::uint64_t activityMotionHoldMicros() const { return activityMotionHoldMicros_; }
  std::int64_t unhealthyDirtyFrameLimit() const { return unhealthyDirtyFrameLimit_; }
  std::uint64_t minimumKeyframeIntervalMicros() const { return minimumKeyframeIntervalMicros_; }
  std::int64_t maximumDirtyRectCount() const { return maximumDirtyRectCount_; }
  double minimumVisualChangeConfidence() const { return minimumVisualChangeConfidence_; }
  double visualEdgeEnergyAmplification() const { return visualEdgeEnergyAmplification_; }

  friend bool operator==(const RetinaFlowConfiguration&, const RetinaFlowConfiguration&) = default;

 private:
  std::int64_t receiverMaximumFPS_;
  std::int64_t maximumTotalBitrateBps_;
  double motionDirtyRatio_;
  double settlingDirtyRatio_;
  std::uint64_t stillnessMicros_;
  std::int64_t continuousMotionFrameThreshold_;
  std::uint64_t activityMotionHoldMicros_;
  std::int64_t unhealthyDirtyFrameLimit_;
  std::uint64_t minimumKeyframeIntervalMicros_;
  std::int64_t maximumDirtyRectCount_;
  double minimumVisualChangeConfidence_;
  double visualEdgeEnergyAmplification_;
};

}  // namespace vesk::media
