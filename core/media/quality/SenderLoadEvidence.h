#pragma once

#include <cstdint>
#include <optional>

namespace vesk::media {

// What the send side's estimate and send delay show about the link, given how much of it the
// sender used in the statistics interval. Both RetinaFlow's network pressure and adaptive fusion's
// grant read the figures it gives.
//
// The send delay is the time a packet waits in the pacer. The pacer drains at no less than the
// estimate, so a queue that outlasts one frame forms only while the sender uses much of what the
// link is estimated to carry; sending far less, the delay is the pacer spreading a single large
// frame (a refined picture at a low quantiser takes some milliseconds at any rate), which says
// nothing of the link. So the delay counts only while the sender used at least `kLoadedShare` of
// the estimate.
//
// The estimator itself, with almost nothing to measure on an idle link, can fall on one burst (a
// key frame) that a busy receiver took in late, and rest at its floor for tens of seconds. A fall
// while the sender sent far below even the lowered estimate (under `kIdleShare` of it), with the
// loss, the round-trip time and the queueing delay all short of counting as pressure, is no
// evidence of a narrower link: the link was never loaded near either figure, and what it last
// showed counts instead. A fall with load, loss or delay counts as it is, and so does any rise;
// once the sender loads the link, the link answers for itself.
// A plain value, one per session, fed every statistics sample in order.
class SenderLoadEvidence {
 public:
  // The sender used at least this share of the estimate: the pacer's delay is a queue.
  static constexpr double kLoadedShare = 0.5;
  // The sender used less than this share of the estimate: too little to measure the link by.
  static constexpr double kIdleShare = 0.25;

  // One statistics interval as the send side saw it; every figure may be absent.
  struct Interval {
    std::optional<std::int64_t> estimateBps;  // the stack's available-bitrate estimate
    std::optional<double> sentBps;            // what the transport sent in the interval
    std::optional<double> packetLossFraction;
    std::optional<double> roundTripTimeMilliseconds;
    std::optional<double> packetSendDelayMilliseconds;  // the interval's average in the pacer
  };

  // The send delay that counts as a narrow link's queue: the interval's delay when the sender
  // loaded the link (or when the load is not known), none otherwise.
  static std::optional<double> queueingDelayMilliseconds(const Interval& interval);
  // The estimate that counts for this interval (none when the interval has none).
  std::optional<std::int64_t> estimate(const Interval& interval);
  // A new session: the link has shown nothing yet.
  void reset() { lastShownBps_.reset(); }

 private:
  // What the last estimate that counted said the link carries.
  std::optional<std::int64_t> lastShownBps_;
};

}  // namespace vesk::media
