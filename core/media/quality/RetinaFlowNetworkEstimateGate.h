#pragma once

#include <cstdint>
#include <optional>

#include "core/media/quality/RetinaFlowNetworkSample.h"

namespace vesk::media {

// Holds back a change of the bandwidth estimate's band until enough consecutive samples confirm
// it and the current band has been held long enough, substituting the last accepted estimate
// meanwhile, so that one outlier does not switch RetinaFlow's frame rate and bit rate. Every
// other field of a sample passes through unchanged. A plain value; its owner serialises calls.
class RetinaFlowNetworkEstimateGate {
 public:
  // Ordered: a lower band is a worse network.
  enum class Band { severe, constrained, normal };

  struct Configuration {
    // Clamped: confirmations to 1 ... 8, dwell to 0 ... 8.
    Configuration(std::int64_t degradationConfirmationSamples, std::int64_t recoveryConfirmationSamples,
                  std::int64_t minimumDwellSamples);

    std::int64_t degradationConfirmationSamples;
    std::int64_t recoveryConfirmationSamples;
    std::int64_t minimumDwellSamples;

    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  explicit RetinaFlowNetworkEstimateGate(Configuration configuration);

  // Band of a positive estimate: `severe` up to 6,000,000 bps, `constrained` up to 14,000,000.
  static Band bandOf(std::int64_t estimatedAvailableBitrateBps);

  // Passes one raw sample through the gate and returns the sample to use. An absent, zero or
  // negative estimate is removed and clears the candidate band; a change of band held back
  // carries the last accepted estimate instead.
  RetinaFlowNetworkSample observe(const RetinaFlowNetworkSample& sample);

  // Forgets the accepted and candidate bands; the configuration stays.
  void reset();

  const Configuration& configuration() const { return configuration_; }
  std::optional<std::int64_t> acceptedBitrateBps() const { return acceptedBitrateBps_; }
  std::optional<Band> acceptedBand() const { return acceptedBand_; }
  std::optional<Band> candidateBand() const { return candidateBand_; }
  std::int64_t candidateCount() const { return candidateCount_; }
  std::int64_t dwellCount() const { return dwellCount_; }

  friend bool operator==(const RetinaFlowNetworkEstimateGate&, const RetinaFlowNetworkEstimateGate&) = default;

 private:
  void growDwell();

  Configuration configuration_;
  std::optional<std::int64_t> acceptedBitrateBps_;
  std::optional<Band> acceptedBand_;
  std::optional<Band> candidateBand_;
  std::int64_t candidateCount_ = 0;
  std::int64_t dwellCount_ = 0;
};

}  // namespace vesk::media
