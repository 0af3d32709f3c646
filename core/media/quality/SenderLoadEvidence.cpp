#include "core/media/quality/SenderLoadEvidence.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::media {

namespace {

// The lowest figures that count as network pressure: a figure below them shows no trouble.
constexpr double kLossPressure = 0.02;
constexpr double kRoundTripPressureMilliseconds = 150;
constexpr double kSendDelayPressureMilliseconds = 5;

bool reaches(const std::optional<double>& value, double limit) {
  return value && std::isfinite(*value) && *value >= limit;
}

bool known(const std::optional<double>& value) { return value && std::isfinite(*value) && *value >= 0; }

// Whether `since` lies at least `span` before `now`; a clock that went back has seen no span.
bool lasted(std::uint64_t since, std::uint64_t now, std::uint64_t span) { return now >= since && now - since >= span; }

}  // namespace

std::optional<double> SenderLoadEvidence::queueingDelayMilliseconds(const Interval& interval) {
  if (!interval.packetSendDelayMilliseconds) return std::nullopt;
  // Without both figures the load is not known, and the delay counts as it is.
  if (!interval.estimateBps || *interval.estimateBps < 1 || !known(interval.sentBps)) {
    return interval.packetSendDelayMilliseconds;
  }
  const bool loaded = *interval.sentBps >= kLoadedShare * static_cast<double>(*interval.estimateBps);
  return loaded ? interval.packetSendDelayMilliseconds : std::nullopt;
}

std::optional<double> SenderLoadEvidence::cpuWaitShare(const std::optional<CpuTimes>& before,
                                                       const std::optional<CpuTimes>& after) {
  if (!before || !after || after->ranMicros < before->ranMicros || after->waitedMicros < before->waitedMicros) {
    return std::nullopt;
  }
  const std::uint64_t waited = after->waitedMicros - before->waitedMicros;
  const std::uint64_t ready = waited + (after->ranMicros - before->ranMicros);
  if (ready == 0) return std::nullopt;
  return static_cast<double>(waited) / static_cast<double>(ready);
}

bool SenderLoadEvidence::lossTellsOfTheLink(const Interval& interval, const std::optional<double>& sentBeforeBps,
                                            const std::optional<double>& packetsBefore) const {
  const auto larger = [](const std::optional<double>& now, const std::optional<double>& before) {
    std::optional<double> result;
    if (known(now)) result = *now;
    if (known(before) && (!result || *before > *result)) result = *before;
    return result;
  };
  const std::optional<double> sent = larger(interval.sentBps, sentBeforeBps);
  if (!sent || !interval.estimateBps || *interval.estimateBps < 1) return true;
  const std::int64_t estimate = std::max(*interval.estimateBps, shownBps_.value_or(0));
  if (*sent < kLossLoadShare * static_cast<double>(estimate)) return false;
  const std::optional<double> packets = larger(interval.packetsSent, packetsBefore);
  return !packets || *packets >= kLossPackets;
}

std::int64_t SenderLoadEvidence::counted(std::int64_t estimateBps, std::uint64_t sinceMicros) {
  shownBps_ = estimateBps;
  shownSinceMicros_ = sinceMicros;
  deepFallSinceMicros_.reset();
  backSinceMicros_.reset();
  riseSinceMicros_.reset();
  return estimateBps;
}

std::int64_t SenderLoadEvidence::limitShown(std::int64_t estimateBps, std::uint64_t nowMicros,
                                            std::uint64_t evidenceMicros, bool lasting) {
  if (!limitShown_) {
    limitShown_ = true;
    limitSinceMicros_ = nowMicros;
    limitEvidenceMicros_ = evidenceMicros;
  } else if (evidenceMicros != limitEvidenceMicros_) {
    // Shown again, by another interval, while the first showing was held: the link's own.
    limitLasts_ = true;
  }
  limitLasts_ = limitLasts_ || lasting;
  return counted(estimateBps, nowMicros);
}

std::int64_t SenderLoadEvidence::fallCounts(std::int64_t estimateBps, std::uint64_t nowMicros, bool ownDelay,
                                            bool lasting) {
  return ownDelay ? counted(estimateBps, nowMicros) : limitShown(estimateBps, nowMicros, nowMicros, lasting);
}

std::optional<std::int64_t> SenderLoadEvidence::estimate(const Interval& interval) {
  const std::optional<double> sentBefore =
      std::exchange(sentBeforeBps_, known(interval.sentBps) ? interval.sentBps : std::nullopt);
  const std::optional<double> packetsBefore =
      std::exchange(packetsBefore_, known(interval.packetsSent) ? interval.packetsSent : std::nullopt);
  if (!interval.estimateBps) return std::nullopt;
  const std::int64_t estimate = *interval.estimateBps;
  const std::uint64_t now = interval.atMicros;
  if (!shownBps_) {
    firstMicros_ = now;
    return counted(estimate, now);
  }
  const double shown = static_cast<double>(*shownBps_);
  const bool deep = static_cast<double>(estimate) < kDeepFallShare * shown;
  const bool loadKnown = known(interval.sentBps);
  const bool idle = loadKnown && *interval.sentBps < kIdleShare * static_cast<double>(estimate);
  // The stack's first seconds are its own start-up (its start value, its first probes, the first
  // key frames): what they show is remembered of no link.
  const bool startingUp = !lasted(firstMicros_, now, kStartUpMicros);

  // A deep fall ends once the estimate is back above the deep share and has stayed there: a
  // moment above it is no answer to the stack's probe.
  if (deepFallSinceMicros_) {
    if (deep) {
      backSinceMicros_.reset();
    } else {
      if (!backSinceMicros_) backSinceMicros_ = now;
      if (lasted(*backSinceMicros_, now, kBackStandsMicros)) {
        deepFallSinceMicros_.reset();
        backSinceMicros_.reset();
      }
    }
  }

  // Loss of a sender that gave the link too little to drop is no evidence of it; nor are the
  // delays of a computer short of CPU.
  const bool lossCounts = lossTellsOfTheLink(interval, sentBefore, packetsBefore);
  const bool lossShows = lossCounts && reaches(interval.packetLossFraction, kLossPressure);
  const bool cpuShort = reaches(interval.cpuWaitShare, kCpuShortShare);
  const bool delayShows = !cpuShort &&
                          (reaches(interval.roundTripTimeMilliseconds, kRoundTripPressureMilliseconds) ||
                           reaches(queueingDelayMilliseconds(interval), kSendDelayPressureMilliseconds));
  const bool quiet = !lossShows && !delayShows;
  const bool ownDelay = cpuShort && !lossShows;
  if (!quiet && !startingUp) troubleMicros_ = now;

  // A limit that one interval showed is held while it may still be the link's; trouble in another
  // interval meanwhile makes it the link's for the rest of the session, and healthy intervals
  // for `kOneShowingHeldMicros` end it.
  if (limitShown_ && !limitLasts_) {
    if (!quiet && !startingUp && now != limitEvidenceMicros_) {
      limitLasts_ = true;
    } else if (lasted(limitSinceMicros_, now, kOneShowingHeldMicros)) {
      limitShown_ = false;
    }
  }

  // Heavy loss: the link carried no more than was sent, whatever the estimate beside it says. With
  // no send rate known in either interval the loss cannot be set against a rate, and the rules
  // below judge the estimate as for any loss.
  if (!startingUp && lossCounts && reaches(interval.packetLossFraction, kHeavyLoss)) {
    const double sent = std::max(known(interval.sentBps) ? *interval.sentBps : 0.0, sentBefore.value_or(0.0));
    const auto carried = static_cast<std::int64_t>(std::min(sent, static_cast<double>(estimate)));
    if (carried >= 1) return limitShown(carried, now, now);
  }

  if (estimate == *shownBps_) {
    riseSinceMicros_.reset();
    return estimate;
  }
  if (estimate > *shownBps_) {
    // With load the estimate answers for the link at once.
    if (!idle) return counted(estimate, now);
    // Once the link has shown its limit, only load shows it again.
    if (limitShown_) return shownBps_;
    // Before, an idle rise counts once it has stood, at the lowest it showed meanwhile.
    if (!riseSinceMicros_) {
      riseSinceMicros_ = now;
      riseLowestBps_ = estimate;
    }
    riseLowestBps_ = std::min(riseLowestBps_, estimate);
    if (lasted(*riseSinceMicros_, now, kRiseStandsMicros)) return counted(riseLowestBps_, *riseSinceMicros_);
    return shownBps_;
  }
  riseSinceMicros_.reset();

  // A fall with loss, a long round trip, a queue or load shows the link's limit; one whose load is
  // not known, or in the start-up, counts as it is, and one of a computer short of CPU (without
  // loss) counts as no more than an estimate.
  if (!quiet || !idle) {
    return startingUp || (quiet && !loadKnown) ? counted(estimate, now) : fallCounts(estimate, now, ownDelay);
  }
  if (deep) {
    // Right after loss, a long round trip or a queue, a deep fall is the link's answer, not a
    // burst taken in late: the stack has nothing to probe back to. (The trouble was judged with
    // its own interval's CPU: a computer short of CPU records no delay as trouble.)
    if (troubleMicros_ && !lasted(*troubleMicros_, now, kProbeAnswerMicros)) {
      return limitShown(estimate, now, *troubleMicros_);
    }
    if (!deepFallSinceMicros_) {
      deepFallSinceMicros_ = now;
      deepFallCpuShort_ = false;
    }
    // A probe that failed while this computer was short of CPU may have failed for its delays.
    deepFallCpuShort_ = deepFallCpuShort_ || cpuShort;
    // The stack has had its chance to probe the link back up, and the link did not carry it. A
    // figure that stood only briefly before the fall is held no longer than it stood, and its
    // fall then counts as no more than an estimate: the probe had no time to fail.
    const std::uint64_t fell = *deepFallSinceMicros_;
    const std::uint64_t stood = fell >= shownSinceMicros_ ? fell - shownSinceMicros_ : 0;
    if (lasted(fell, now, std::min(kProbeAnswerMicros, stood))) {
      return startingUp || stood < kProbeAnswerMicros ? counted(estimate, now)
                                                      : fallCounts(estimate, now, deepFallCpuShort_, true);
    }
  }
  return shownBps_;
}

}  // namespace vesk::media
