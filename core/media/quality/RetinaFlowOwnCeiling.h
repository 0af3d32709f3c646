#pragma once

#include <cstdint>
#include <optional>

namespace vesk::media {

// The send side's available-bitrate estimate as RetinaFlow's evidence of network pressure, given
// the video ceiling that RetinaFlow's active mode itself holds the sender to.
//
// The stack's estimator cannot see past what the sender is let send: held at a lower ceiling, its
// estimate follows that ceiling down (to about one and a half times it) on a network that could
// carry far more. Read as network pressure, that would make the mode lower the ceiling further and
// withdraw the still picture's refinement it asked for itself. So an estimate at or above the
// ceiling only shows that the network carries everything the mode lets through and is no
// evidence (it is left out, as an absent estimate); an estimate below it is a shortfall the network
// caused and counts as it is, against the usual thresholds. Loss, delays, jitter, round-trip time
// and the encoder's queue are not the sender's ceiling and always count.
//
// A sample's estimate reflects the interval before it, so it is bounded by the lower of the
// ceilings in force at this sample and at the one before: a ceiling just raised still bounds the
// estimate that follows it. A plain value, one per session, fed every statistics sample in order.
class RetinaFlowOwnCeiling {
 public:
  // `estimateBps`: the sample's estimate (none: it has none). `ceilingBps`: the video ceiling the
  // active mode holds the sender to now, when it is below the plan RetinaFlow started from; none
  // when it holds none (not active, or at the plan's own ceiling).
  std::optional<std::int64_t> evidence(std::optional<std::int64_t> estimateBps, std::optional<std::int64_t> ceilingBps);
  // A new session: no ceiling was in force before.
  void reset() { previousCeilingBps_.reset(); }

 private:
  std::optional<std::int64_t> previousCeilingBps_;
};

}  // namespace vesk::media
