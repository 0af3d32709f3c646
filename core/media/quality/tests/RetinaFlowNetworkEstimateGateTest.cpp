/*
 * Checks a gate that keeps a bitrate estimate from flipping between pressure bands on every
 * sample. Estimates inside the accepted band pass straight through. One from another band becomes
 * a candidate, and the last accepted bitrate is given out until enough samples in a row confirm it
 * and the old band has been held long enough. The gate is stateful, so consecutive feeds to one
 * gate in a test continue the same sequence and their order matters.
 */
#include "core/media/quality/RetinaFlowNetworkEstimateGate.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

using Gate = RetinaFlowNetworkEstimateGate;
using Band = Gate::Band;

// The other fields hold distinct non-default values, so a gate that cleared or swapped one of them
// would fail the comparison in feed.
RetinaFlowNetworkSample withEstimate(std::optional<std::int64_t> bps) {
  return RetinaFlowNetworkSample{.estimatedAvailableBitrateBps = bps,
                                 .roundTripTimeMilliseconds = 42,
                                 .packetLossFraction = 0.01,
                                 .averagePacketSendDelayMilliseconds = 3,
                                 .jitterBufferMilliseconds = 12,
                                 .averageQP = 30,
                                 .encoderQueueDepthFrames = 1};
}

// Feeds estimates and returns what the gate let through for each.
std::vector<std::optional<std::int64_t>> feed(Gate& gate, const std::vector<std::optional<std::int64_t>>& estimates) {
  std::vector<std::optional<std::int64_t>> out;
  for (auto estimate : estimates) {
    const auto sample = withEstimate(estimate);
    const auto gated = gate.observe(sample);
    // Only the estimate is ever touched.
    auto expected = sample;
    // Copying the gated estimate into the expected sample leaves the remaining fields to be
    // compared, while the caller judges the estimate itself.
    expected.estimatedAvailableBitrateBps = gated.estimatedAvailableBitrateBps;
    EXPECT_EQ(gated, expected);
    out.push_back(gated.estimatedAvailableBitrateBps);
  }
  return out;
}

// Both confirmation counts are kept within 1 to 8 and the dwell within 0 to 8. A dwell of 0 is
// meaningful, as it switches that wait off.
TEST(RetinaFlowNetworkEstimateGateTest, ConfigurationIsClamped) {
  const Gate::Configuration low(0, -4, -1);
  EXPECT_EQ(low, (Gate::Configuration{1, 1, 0}));
  const Gate::Configuration high(9, 100, 9);
  EXPECT_EQ(high, (Gate::Configuration{8, 8, 8}));
}

TEST(RetinaFlowNetworkEstimateGateTest, BandEdgesAreInclusive) {
  EXPECT_EQ(Gate::bandOf(6'000'000), Band::severe);
  EXPECT_EQ(Gate::bandOf(6'000'001), Band::constrained);
  EXPECT_EQ(Gate::bandOf(14'000'000), Band::constrained);
  EXPECT_EQ(Gate::bandOf(14'000'001), Band::normal);
  // The bands are ordered from worst to best, so a fall in bitrate compares as less.
  EXPECT_LT(Band::severe, Band::constrained);
  EXPECT_LT(Band::constrained, Band::normal);
}

// The configuration asks for 3 confirmations to degrade, 2 to recover and a dwell of 2. The first
// two 5,000,000 samples therefore still yield 19,000,000, the latest accepted value and not the
// first one; the third switches the band and starts its dwell count at 1.
TEST(RetinaFlowNetworkEstimateGateTest, DegradationWaitsForConfirmationAndDwell) {
  Gate gate(Gate::Configuration(3, 2, 2));
  EXPECT_EQ(feed(gate, {20'000'000, 19'000'000}), (std::vector<std::optional<std::int64_t>>{20'000'000, 19'000'000}));
  EXPECT_EQ(feed(gate, {5'000'000, 5'000'000, 5'000'000}),
            (std::vector<std::optional<std::int64_t>>{19'000'000, 19'000'000, 5'000'000}));
  EXPECT_EQ(gate.acceptedBand(), Band::severe);
  EXPECT_EQ(gate.dwellCount(), 1);
  EXPECT_EQ(gate.candidateBand(), std::nullopt);

  // Recovery needs two confirmations and two samples of dwell: the first normal sample is held.
  EXPECT_EQ(feed(gate, {20'000'000, 21'000'000}), (std::vector<std::optional<std::int64_t>>{5'000'000, 21'000'000}));
  EXPECT_EQ(gate.acceptedBand(), Band::normal);
}

// Held samples count towards the dwell of the accepted band. Only one normal sample was fed, so
// the two held ones bring the count to 3 and the next sample passes.
TEST(RetinaFlowNetworkEstimateGateTest, DwellHoldsBackAConfirmedChange) {
  Gate gate(Gate::Configuration(1, 1, 3));
  feed(gate, {20'000'000});
  // Confirmed at once, but the normal band has only been held for one sample.
  EXPECT_EQ(feed(gate, {5'000'000, 5'000'000, 5'000'000}),
            (std::vector<std::optional<std::int64_t>>{20'000'000, 20'000'000, 5'000'000}));
}

TEST(RetinaFlowNetworkEstimateGateTest, AnotherBandRestartsTheCount) {
  Gate gate(Gate::Configuration(3, 2, 2));
  feed(gate, {20'000'000, 20'000'000});
  EXPECT_EQ(feed(gate, {5'000'000, 10'000'000, 5'000'000}),
            (std::vector<std::optional<std::int64_t>>{20'000'000, 20'000'000, 20'000'000}));
  // Confirmations must be consecutive in one band. The 10,000,000 sample in between made
  // constrained the candidate, so the second severe sample starts again at 1, although two of the
  // three were severe.
  EXPECT_EQ(gate.candidateBand(), Band::severe);
  EXPECT_EQ(gate.candidateCount(), 1);
}

// Zero and negative estimates are treated like absent ones. They drop the candidate but keep the
// accepted 20,000,000, so the 5,000,000 after the gap is confirmation 1 of 2 and is still held.
TEST(RetinaFlowNetworkEstimateGateTest, MissingEstimateIsRemovedAndClearsTheCandidate) {
  Gate gate(Gate::Configuration(2, 2, 0));
  feed(gate, {20'000'000});
  EXPECT_EQ(feed(gate, {5'000'000, 0, std::nullopt, -3, 5'000'000}),
            (std::vector<std::optional<std::int64_t>>{20'000'000, std::nullopt, std::nullopt, std::nullopt, 20'000'000}));
  EXPECT_EQ(gate.candidateCount(), 1);
  EXPECT_EQ(gate.acceptedBitrateBps(), 20'000'000);
  EXPECT_EQ(feed(gate, {5'000'000}), (std::vector<std::optional<std::int64_t>>{5'000'000}));
}

// With no accepted band there is nothing to hold, so the first positive estimate passes even at
// the strictest settings. The nullopt before it does not use up that privilege.
TEST(RetinaFlowNetworkEstimateGateTest, FirstEstimateIsAcceptedWhateverTheConfiguration) {
  Gate gate(Gate::Configuration(8, 8, 8));
  EXPECT_EQ(feed(gate, {std::nullopt, 2'000'000}), (std::vector<std::optional<std::int64_t>>{std::nullopt, 2'000'000}));
  EXPECT_EQ(gate.acceptedBand(), Band::severe);
  EXPECT_EQ(gate.dwellCount(), 1);
}

// One confirmation and no dwell make the gate transparent: each estimate here lands in a different
// band from the one before it, and all of them pass unchanged.
TEST(RetinaFlowNetworkEstimateGateTest, HostConfigurationPassesEveryPositiveEstimate) {
  Gate gate(Gate::Configuration(1, 1, 0));
  const std::vector<std::optional<std::int64_t>> estimates = {20'000'000, 3'000'000, 9'000'000, 30'000'000, 1};
  EXPECT_EQ(feed(gate, estimates), estimates);
}

TEST(RetinaFlowNetworkEstimateGateTest, ResetForgetsBandsButKeepsConfiguration) {
  const Gate::Configuration configuration(3, 2, 2);
  Gate gate(configuration);
  feed(gate, {20'000'000, 5'000'000});
  gate.reset();
  EXPECT_EQ(gate, Gate(configuration));
  // Before the reset this 5,000,000 would have been the second of three confirmations and held;
  // now it counts as a first estimate.
  EXPECT_EQ(feed(gate, {5'000'000}), (std::vector<std::optional<std::int64_t>>{5'000'000}));
}

}  // namespace
}  // namespace vesk::media
