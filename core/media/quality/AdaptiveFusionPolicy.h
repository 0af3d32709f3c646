#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "core/media/live/AdaptiveFusionDecision.h"
#include "core/media/live/AdaptiveFusionSample.h"
#include "core/media/live/FusionFeatures.h"
#include "core/media/live/FusionMotionCodec.h"
#include "core/media/live/FusionRetinaFlowMode.h"

namespace vesk::media {

// True only when the sample's network figures can be trusted: a known route, an estimate of at
// least 1 bps, a finite non-negative round-trip time, a finite loss fraction in 0 ... 1, and a
// jitter buffer and send delay that are absent or finite and non-negative.
bool hasValidTelemetry(const AdaptiveFusionSample& sample);

// Decides, sample by sample, which fusion features a session could use now and at what bit rates.
//
// Conservative by design: any sign of trouble (invalid or backwards telemetry, network pressure,
// a session that is not connected, a hot Mac) puts it into the constrained state at once; it
// leaves that state only after `healthyUpgradeIntervalMicros` without trouble, and each
// experimental upgrade (RetinaFlow `active`, a non-stock codec, the detail plane) waits for its
// own mark to age by the same interval. Every feature held back is explained by a
// `FusionFallbackReason`. A plain value; the owner serialises calls. Nothing fails: bad telemetry
// is itself an input that leads to the constrained state.
class AdaptiveFusionPolicy {
 public:
  static constexpr std::int64_t maximumTotalBitrateBps = 28'000'000;
  static constexpr std::int64_t detailMaximumBitrateBps = 2'000'000;
  static constexpr double detailBitrateShare = 0.15;

  // Keys of the per-upgrade marks.
  enum class ExperimentalUpgrade { retinaFlow, customH264, hevc, detailFusion };

  // The share is clamped to 0.25 ... 0.8 (0.8 when not finite), each confirmation count to
  // 1 ... 3. A new policy starts constrained.
  AdaptiveFusionPolicy(FusionFeatures enabledFeatures, FusionFeatures peerFeatures, FusionFeatures hardwareFeatures,
                       FusionMotionCodec preferredCodec, FusionRetinaFlowMode requestedRetinaFlowMode,
                       std::uint64_t healthyUpgradeIntervalMicros,
                       std::int64_t mildPacketSendDelayConfirmationSamples,
                       std::int64_t mildAvailableBitrateConfirmationSamples, double availableBitrateHeadroomShare);

  // Replaces the features and modes and starts over from the constrained state; the interval,
  // share and confirmation counts are kept.
  void reconfigure(FusionFeatures enabledFeatures, FusionFeatures peerFeatures, FusionFeatures hardwareFeatures,
                   FusionMotionCodec preferredCodec, FusionRetinaFlowMode requestedRetinaFlowMode);

  AdaptiveFusionDecision decide(const AdaptiveFusionSample& sample);

  // The detail plane's share of the estimate: 15 %, at most 2,000,000 bps, 0 without an estimate.
  static std::int64_t detailMaximumBitrate(const AdaptiveFusionSample& sample);

  FusionFeatures enabledFeatures() const { return enabledFeatures_; }
  FusionFeatures peerFeatures() const { return peerFeatures_; }
  FusionFeatures hardwareFeatures() const { return hardwareFeatures_; }
  FusionMotionCodec preferredCodec() const { return preferredCodec_; }
  FusionRetinaFlowMode requestedRetinaFlowMode() const { return requestedRetinaFlowMode_; }
  std::uint64_t healthyUpgradeIntervalMicros() const { return healthyUpgradeIntervalMicros_; }
  double availableBitrateHeadroomShare() const { return availableBitrateHeadroomShare_; }
  std::int64_t mildPacketSendDelayConfirmationSamples() const { return mildPacketSendDelayConfirmationSamples_; }
  std::int64_t mildAvailableBitrateConfirmationSamples() const { return mildAvailableBitrateConfirmationSamples_; }
  std::optional<std::uint64_t> healthySinceMicros() const { return healthySinceMicros_; }
  std::optional<std::uint64_t> lastTimestampMicros() const { return lastTimestampMicros_; }
  bool isConstrained() const { return isConstrained_; }
  std::int64_t consecutiveMildPacketSendDelayPressureSamples() const {
    return consecutiveMildPacketSendDelayPressureSamples_;
  }
  std::int64_t consecutiveMildAvailableBitratePressureSamples() const {
    return consecutiveMildAvailableBitratePressureSamples_;
  }
  const std::map<ExperimentalUpgrade, std::uint64_t>& experimentalHealthySinceMicros() const {
    return experimentalHealthySinceMicros_;
  }

  friend bool operator==(const AdaptiveFusionPolicy&, const AdaptiveFusionPolicy&) = default;

 private:
  void resetState();
  // Updates the two mild-pressure runs and answers whether the sample shows network pressure.
  bool networkPressure(const AdaptiveFusionSample& sample, bool validTelemetry);
  bool isAvailable(FusionFeatures feature, FusionFallbackReasons& reasons) const;
  bool isUpgradeStable(ExperimentalUpgrade upgrade, std::uint64_t t, FusionFallbackReasons& reasons);
  FusionMotionCodec motionCodec(const AdaptiveFusionSample& sample, bool healthy, std::uint64_t t,
                                FusionFallbackReasons& reasons);

  FusionFeatures enabledFeatures_;
  FusionFeatures peerFeatures_;
  FusionFeatures hardwareFeatures_;
  FusionMotionCodec preferredCodec_;
  FusionRetinaFlowMode requestedRetinaFlowMode_;
  std::uint64_t healthyUpgradeIntervalMicros_;
  double availableBitrateHeadroomShare_;
  std::int64_t mildPacketSendDelayConfirmationSamples_;
  std::int64_t mildAvailableBitrateConfirmationSamples_;
  std::optional<std::uint64_t> healthySinceMicros_;
  std::optional<std::uint64_t> lastTimestampMicros_;
  bool isConstrained_ = true;
  std::int64_t consecutiveMildPacketSendDelayPressureSamples_ = 0;
  std::int64_t consecutiveMildAvailableBitratePressureSamples_ = 0;
  std::map<ExperimentalUpgrade, std::uint64_t> experimentalHealthySinceMicros_;
};

}  // namespace vesk::media
