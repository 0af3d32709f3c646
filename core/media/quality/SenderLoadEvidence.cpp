#include "core/media/quality/SenderLoadEvidence.h"

#include <cmath>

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

std::optional<std::int64_t> SenderLoadEvidence::estimate(const Interval& interval) {
  if (!interval.estimateBps) return std::nullopt;
  const bool fell = lastShownBps_ && *interval.estimateBps < *lastShownBps_;
  const bool idle =
      known(interval.sentBps) && *interval.sentBps < kIdleShare * static_cast<double>(*interval.estimateBps);
  const bool quiet = !reaches(interval.packetLossFraction, kLossPressure) &&
                     !reaches(interval.roundTripTimeMilliseconds, kRoundTripPressureMilliseconds) &&
                     !reaches(queueingDelayMilliseconds(interval), kSendDelayPressureMilliseconds);
  if (fell && idle && quiet) return lastShownBps_;
  lastShownBps_ = interval.estimateBps;
  return lastShownBps_;
}

}  // namespace vesk::media
