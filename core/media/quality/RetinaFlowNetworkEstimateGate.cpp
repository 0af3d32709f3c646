/*
 * Smooths the bandwidth estimate by band. Each sample either confirms the accepted band, adds to
 * the count of a candidate band, or replaces the accepted band once the confirmation and dwell
 * counts are both high enough. The counts depend on the order of calls, so samples must be
 * observed in the order they were taken.
 */
#include "core/media/quality/RetinaFlowNetworkEstimateGate.h"

#include <algorithm>
#include <limits>

namespace vesk::media {

namespace {
// The dwell count stops one below the largest signed value so that it can never wrap.
constexpr std::int64_t kMaximumDwellCount = std::numeric_limits<std::int64_t>::max() - 1;
}  // namespace

RetinaFlowNetworkEstimateGate::Configuration::Configuration(std::int64_t degradationConfirmationSamples,
                                                            std::int64_t recoveryConfirmationSamples,
                                                            std::int64_t minimumDwellSamples)
    : degradationConfirmationSamples(std::clamp<std::int64_t>(degradationConfirmationSamples, 1, 8)),
      recoveryConfirmationSamples(std::clamp<std::int64_t>(recoveryConfirmationSamples, 1, 8)),
      minimumDwellSamples(std::clamp<std::int64_t>(minimumDwellSamples, 0, 8)) {}

RetinaFlowNetworkEstimateGate::RetinaFlowNetworkEstimateGate(Configuration configuration)
    : configuration_(configuration) {}

RetinaFlowNetworkEstimateGate::Band RetinaFlowNetworkEstimateGate::bandOf(std::int64_t estimatedAvailableBitrateBps) {
  if (estimatedAvailableBitrateBps <= 6'000'000) return Band::severe;
  if (estimatedAvailableBitrateBps <= 14'000'000) return Band::constrained;
  return Band::normal;
}

void RetinaFlowNetworkEstimateGate::growDwell() {
  dwellCount_ = std::min(dwellCount_ + 1, kMaximumDwellCount);
}

RetinaFlowNetworkSample RetinaFlowNetworkEstimateGate::observe(const RetinaFlowNetworkSample& sample) {
  const auto estimate = sample.estimatedAvailableBitrateBps;
  // A gap breaks the run of confirmations but leaves the accepted band, its estimate and the dwell
  // count as they were.
  if (!estimate || *estimate < 1) {
    candidateBand_.reset();
    candidateCount_ = 0;
    RetinaFlowNetworkSample result = sample;
    result.estimatedAvailableBitrateBps.reset();
    return result;
  }
  const Band band = bandOf(*estimate);
  // The first usable estimate has nothing to be compared with and is accepted without
  // confirmation.
  if (!acceptedBand_ || !acceptedBitrateBps_) {
    acceptedBand_ = band;
    acceptedBitrateBps_ = *estimate;
    dwellCount_ = 1;
    return sample;
  }
  // Movement within the band passes at once, and one such sample cancels a pending change.
  if (band == *acceptedBand_) {
    acceptedBitrateBps_ = *estimate;
    candidateBand_.reset();
    candidateCount_ = 0;
    growDwell();
    return sample;
  }
  // A different candidate band restarts the count at 1, so confirmations for two bands never add
  // up.
  candidateCount_ = candidateBand_ == band ? candidateCount_ + 1 : 1;
  candidateBand_ = band;
  const std::int64_t required = band < *acceptedBand_ ? configuration_.degradationConfirmationSamples
                                                      : configuration_.recoveryConfirmationSamples;
  // With 2 confirmations and a dwell of 3, take 20 Mbps accepted first and then 10 Mbps
  // repeatedly. The first two are held back and return 20 Mbps; the third finds a dwell of 3 and
  // switches.
  if (candidateCount_ >= required && dwellCount_ >= configuration_.minimumDwellSamples) {
    acceptedBand_ = band;
    acceptedBitrateBps_ = *estimate;
    candidateBand_.reset();
    candidateCount_ = 0;
    dwellCount_ = 1;
    return sample;
  }
  // Held samples also count towards the dwell, otherwise a steady new band might never be
  // accepted.
  growDwell();
  RetinaFlowNetworkSample result = sample;
  result.estimatedAvailableBitrateBps = acceptedBitrateBps_;
  return result;
}

// The next usable estimate is then accepted at once, as on a new gate.
void RetinaFlowNetworkEstimateGate::reset() {
  acceptedBitrateBps_.reset();
  acceptedBand_.reset();
  candidateBand_.reset();
  candidateCount_ = 0;
  dwellCount_ = 0;
}

}  // namespace vesk::media
