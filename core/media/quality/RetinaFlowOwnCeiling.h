#pragma once

#include <cstdint>
#include <optional>

namespace vesk::media {

// The send side's available-bitrate estimate as evidence of what the link carries, given the video
// ceiling that RetinaFlow's active mode itself holds the sender to. Both RetinaFlow's network
// pressure and adaptive fusion's grant read the estimate it gives, so the two judge one link.
//
// The stack's estimator cannot see past what the sender is let send: held at a lower ceiling, its
// estimate follows that ceiling down (to about one and a half times it, wandering about that) on a
// network that could carry far more. Read as the link's limit, that would make the mode lower the
// ceiling further, make adaptive fusion withdraw the grant it gave, and make the next ceiling the
// echo of the last one instead of the link's. So while a ceiling is held:
// - an estimate below `kNearShare` of it is a shortfall the network caused and counts as it is;
// - an estimate near or above it only shows that the link carries what the mode lets through. It is
//   no evidence of a limit below the one the link last showed, so the larger of the two counts: the
//   estimate cannot move the judgement down, and moves it up only by showing more.
// Without a held ceiling the estimate counts as it is. Loss, delays, jitter, round-trip time and the
// encoder's queue are not the sender's ceiling and always count; they pass beside this value.
//
// A sample's estimate reflects the interval before it, so it is bounded by the lower of the
// ceilings in force at this sample and at the one before: a ceiling just raised still bounds the
// estimate that follows it. A plain value, one per session, fed every statistics sample in order.
class RetinaFlowOwnCeiling {
 public:
  // Near the ceiling: an estimate at least this share of it. One back-off of the estimator (to
  // 85 % of what flows) while the sender runs at its ceiling stays above it; a link that carries
  // clearly less than the ceiling falls below it.
  static constexpr double kNearShare = 0.8;

  // `estimateBps`: the sample's estimate (none: it has none, and none is given). `ceilingBps`: the
  // video ceiling the active mode holds the sender to now, when it is below the plan RetinaFlow
  // started from; none when it holds none (not active, or at the plan's own ceiling).
  std::optional<std::int64_t> evidence(std::optional<std::int64_t> estimateBps, std::optional<std::int64_t> ceilingBps);
  // A new session: no ceiling was in force before and the link has shown nothing yet.
  void reset() {
    previousCeilingBps_.reset();
    lastEvidenceBps_.reset();
  }

 private:
  std::optional<std::int64_t> previousCeilingBps_;
  // What the last estimate that counted said the link carries.
  std::optional<std::int64_t> lastEvidenceBps_;
};

}  // namespace vesk::media
