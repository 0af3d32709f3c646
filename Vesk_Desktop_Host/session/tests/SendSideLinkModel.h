#pragma once

// A network link as the send side's bandwidth estimator reports it, for session tests on virtual
// time, and the statistics report that carries it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webrtc/StatsReport.h"

namespace vesk::host::testing {

// What the screen shows in a statistics period, which sets what the sender sends: a still picture
// (the still repeater's frame each second, a few hundred bytes), typing (0.5 Mbit/s, in frames whose
// refined pictures come in bursts of up to about 100 KB) or moving content (all the sender's ceiling).
enum class Content { still, typing, moving };

// A network link as the send side sees it in one statistics period: what the sender sends, given
// the content and the ceiling it is held to, and what its bandwidth estimator reports.
//
// The estimator sees no further than what the sender is let send: its estimate follows the video
// ceiling the sender is held to (one and a half times it, wandering between 0.55 and 1.45 of that)
// up to the link's own limit (wandering by 5 % about it), never below the floor the stack is given.
// An unlimited link leaves the follower alone. A limited link shows its limit only to content that
// bursts past it (typing's refined pictures, moving content); a still picture's small frames pass
// any link, so the estimate keeps its last figure, or rises towards the link's limit when that is
// higher (the stack's probes pass). The pacer lets out no more than the estimate; what it lets out
// beyond the link (the estimate held at the floor above a narrower link) fills the shaper's queue:
// the round trip grows by its 100 ms and the excess is lost. The wander is a fixed
// pseudo-random sequence, so every run draws the same estimates.
class SendSideLinkModel {
 public:
  // The lowest estimate the stack gives: the minimum bit rate it was configured with.
  static constexpr double kFloorBps = 4'132'800;
  static constexpr double kStillSentBps = 3'000;
  static constexpr double kTypingSentBps = 500'000;

  // None: the link carries whatever is sent.
  void setLimitBps(std::optional<double> limitBps) { limitBps_ = limitBps; }

  // One period's figures.
  struct Period {
    double estimateBps = 0;
    double sentBps = 0;
    double roundTripTimeMilliseconds = 20;
    double packetLossFraction = 0;
  };

  // The next statistics period while the sender, held to `senderCeilingBps`, sends `content`.
  Period period(Content content, double senderCeilingBps) {
    double estimate = 1.5 * senderCeilingBps * wander(0.55, 1.45);
    if (limitBps_) {
      estimate = std::max(kFloorBps, std::min(estimate, *limitBps_ * wander(0.95, 1.05)));
      if (content == Content::still && lastEstimateBps_) estimate = std::max(estimate, *lastEstimateBps_);
    }
    lastEstimateBps_ = estimate;
    Period p;
    p.estimateBps = estimate;
    // The pacer lets out no more than the estimate.
    const double demand = content == Content::still    ? kStillSentBps
                          : content == Content::typing ? kTypingSentBps
                                                       : senderCeilingBps;
    p.sentBps = std::min({demand, senderCeilingBps, estimate});
    if (limitBps_ && p.sentBps > *limitBps_ * 1.05) {
      p.packetLossFraction = 1 - *limitBps_ / p.sentBps;
      p.sentBps = *limitBps_;
      p.roundTripTimeMilliseconds += 100;
    }
    return p;
  }

  // What the sender has sent so far, as the stack counts it: the transport's bytes and, when
  // given, the video packets and the time they waited in the pacer (which give the interval's
  // average send delay).
  struct SentTotals {
    double transportBytes = 0;
    std::optional<double> packets;
    double packetSendDelaySeconds = 0;
  };

  // Statistics sample `index` (one every 2 s) of a direct connection sending 60 frames a second at
  // quantiser 20, with the estimate `estimateBps`, a round trip of `roundTripTimeMilliseconds` and
  // `packetLossFraction` lost; 6 Mbit/s on the transport unless `sent` says otherwise.
  static platform::webrtc::StatsReport report(int index, double estimateBps,
                                              std::optional<SentTotals> sent = std::nullopt,
                                              double roundTripTimeMilliseconds = 20, double packetLossFraction = 0) {
    using platform::webrtc::StatsObject;
    using platform::webrtc::StatsValue;
    const double frames = static_cast<double>(index) * 120;
    const SentTotals totals = sent.value_or(SentTotals{static_cast<double>(index) * 1'500'000, std::nullopt, 0});
    std::vector<std::pair<std::string, StatsValue>> video{
        {"kind", StatsValue(std::string("video"))},
        {"codecId", StatsValue(std::string("C"))},
        {"framesPerSecond", StatsValue(60.0)},
        {"bytesSent", StatsValue(static_cast<double>(index) * 1'000'000)},
        {"framesEncoded", StatsValue(frames)},
        {"qpSum", StatsValue(frames * 20)}};
    if (totals.packets) {
      video.emplace_back("packetsSent", StatsValue(*totals.packets));
      video.emplace_back("totalPacketSendDelay", StatsValue(totals.packetSendDelaySeconds));
    }
    return {static_cast<double>(index) * 2'000'000,
            {StatsObject{"T", "transport", {{"selectedCandidatePairId", StatsValue(std::string("P"))}}},
             StatsObject{"P", "candidate-pair",
                         {{"localCandidateId", StatsValue(std::string("L"))},
                          {"remoteCandidateId", StatsValue(std::string("R"))},
                          {"currentRoundTripTime", StatsValue(roundTripTimeMilliseconds / 1000)},
                          {"availableOutgoingBitrate", StatsValue(estimateBps)},
                          {"bytesSent", StatsValue(totals.transportBytes)}}},
             StatsObject{"L", "local-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
             StatsObject{"R", "remote-candidate", {{"candidateType", StatsValue(std::string("host"))}}},
             StatsObject{"RI", "remote-inbound-rtp",
                         {{"kind", StatsValue(std::string("video"))},
                          {"fractionLost", StatsValue(packetLossFraction)}}},
             StatsObject{"C", "codec", {{"mimeType", StatsValue(std::string("video/H264"))}}},
             StatsObject{"V", "outbound-rtp", video}}};
  }

 private:
  // Uniform in low ... high, from a 64-bit linear congruential sequence.
  double wander(double low, double high) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(state_ >> 11) / static_cast<double>(std::uint64_t{1} << 53);
    return low + (high - low) * unit;
  }

  std::optional<double> limitBps_;
  std::optional<double> lastEstimateBps_;
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

}  // namespace vesk::host::testing
