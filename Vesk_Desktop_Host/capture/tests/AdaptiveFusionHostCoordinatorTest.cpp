/*
 * Checks when the coordinator hands on a decision, which generations it takes input from, and how
 * it reads a statistics sample. The fixture supplies a fake clock, a thermal value and a log sink,
 * and gathers the decisions passed to the callback so that tests can count and compare them. The
 * lifecycle tests call start first, because the generation it returns must accompany later inputs.
 * The statistics test uses a static conversion and needs no start.
 */
#include "Vesk_Desktop_Host/capture/AdaptiveFusionHostCoordinator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime/Logger.h"

namespace vesk::host {
namespace {

using media::FusionFeatures;
using media::FusionRetinaFlowMode;

class AdaptiveFusionHostCoordinatorTest : public ::testing::Test {
 protected:
  AdaptiveFusionHostCoordinatorTest() {
    // Only decisions passed to the callback land in handed_; one that evaluateDecision merely
    // returns does not, which lets the tests tell the two apart.
    coordinator_.onDecision = [this](const media::AdaptiveFusionShadowDecision& d) { handed_.push_back(d); };
  }
  std::vector<std::string> records() const { return sink_->texts("AdaptiveFusionShadow"); }
  static media::AdaptiveFusionNetworkObservation healthyNetwork(std::int64_t bps = 20'000'000) {
    return {media::FusionRoute::direct, bps, 20.0, 0.0, 10.0, 5.0};
  }

  // Declaration order matters: the sink is installed, and the clock and thermal value exist,
  // before the coordinator that uses them is built.
  std::shared_ptr<runtime::TestLogSink> sink_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped_{sink_};
  runtime::FakeClock clock_{1'000'000};
  int thermal_ = 0;
  AdaptiveFusionHostCoordinator coordinator_{clock_, [this] { return thermal_; }};
  std::vector<media::AdaptiveFusionShadowDecision> handed_;
};

// Verify that identical inputs hand on and log one decision while each is still returned, and
// that the start record follows the initial decision's record.
TEST_F(AdaptiveFusionHostCoordinatorTest, DeduplicatesBySignature) {
  const AdaptiveFusionHostStart started = coordinator_.start(FusionFeatures::fastLane, FusionRetinaFlowMode::off, 1);
  ASSERT_TRUE(started.initialDecision);
  ASSERT_EQ(records().size(), 2u);
  // The release features with no statistics yet: constrained, every missing figure a reason.
  EXPECT_EQ(records()[0], "event=decision lifecycle_generation=" + std::to_string(started.lifecycleGeneration) +
                              " config_generation=1 sequence=1 route=unknown health=recovering thermal=nominal "
                              "profile=lowLatency codec=stockH264 fast_lane=true retina_flow=off detail=false "
                              "max_mbps=8.000000 fallback=connectionRecovery,featureDisabled,invalidTelemetry,"
                              "networkPressure");
  EXPECT_EQ(records()[1], "event=start lifecycle_generation=" + std::to_string(started.lifecycleGeneration) +
                              " config_generation=1");
  const auto again = coordinator_.evaluateDecision(started.lifecycleGeneration);
  ASSERT_TRUE(again);
  // The sequence advances to 2 although nothing is handed on or logged, so a new sequence number
  // alone does not make a decision different.
  EXPECT_EQ(again->sequence, 2u);
  EXPECT_EQ(handed_.size(), 1u);
  EXPECT_EQ(records().size(), 2u);

  // A change of the ceiling alone is a new decision.
  coordinator_.observeSessionHealth(media::FusionSessionHealth::connected, started.lifecycleGeneration);
  coordinator_.observeNetwork(healthyNetwork(), started.lifecycleGeneration);
  // Counted after the 20 Mbps observation, so the one extra decision can come only from the drop
  // to 5 Mbps. The entry at before - 1 is the last one handed on ahead of that drop.
  const std::size_t before = handed_.size();
  coordinator_.observeNetwork(healthyNetwork(5'000'000), started.lifecycleGeneration);
  ASSERT_EQ(handed_.size(), before + 1);
  EXPECT_NE(handed_.back().decision.maximumTotalBitrateBps, handed_[before - 1].decision.maximumTotalBitrateBps);
}

// Verify that inputs of an older generation, and reconfigurations that are not newer or come
// after a stop, change nothing.
TEST_F(AdaptiveFusionHostCoordinatorTest, GenerationsFenceInputs) {
  const std::uint64_t first = coordinator_.start(FusionFeatures::fastLane, FusionRetinaFlowMode::off, 1).lifecycleGeneration;
  const std::uint64_t second = coordinator_.start(FusionFeatures::fastLane, FusionRetinaFlowMode::off, 2).lifecycleGeneration;
  // A plain increment would give first + 1. Retiring the running generation uses up a number as
  // well, so a first generation of 1 means a second of at least 3.
  EXPECT_GT(second, first + 1) << "a start retires the running generation first";
  const std::size_t handed = handed_.size();
  // Each of these would alter the inputs of a decision if accepted, so an unchanged count shows
  // that the old generation was refused.
  coordinator_.observeSessionHealth(media::FusionSessionHealth::connected, first);
  coordinator_.observeNetwork(healthyNetwork(), first);
  coordinator_.observeThermalState(3, first);
  EXPECT_EQ(handed_.size(), handed);
  EXPECT_EQ(coordinator_.evaluateDecision(first), std::nullopt);

  // The lifecycle generation is current here, so only the configuration number, 2 against a
  // running 2, can cause the refusal.
  coordinator_.reconfigure(FusionFeatures::retinaFusionV1, FusionRetinaFlowMode::shadow, second, 2);
  EXPECT_EQ(coordinator_.runtime().configurationGeneration(), 2u) << "not newer: kept";
  coordinator_.reconfigure(FusionFeatures::retinaFusionV1, FusionRetinaFlowMode::shadow, second, 3);
  EXPECT_EQ(coordinator_.runtime().configurationGeneration(), 3u);
  EXPECT_EQ(handed_.back().configurationGeneration, 3u) << "a reconfiguration decides at once";
  // The sequence starts again at 1 under the new configuration generation.
  EXPECT_EQ(handed_.back().sequence, 1u);

  coordinator_.stop();
  EXPECT_EQ(records().back(), "event=stop");
  // Configuration 4 is newer than 3, so it is the stop that makes this call change nothing.
  coordinator_.reconfigure(FusionFeatures::retinaFusionV1, FusionRetinaFlowMode::shadow, second, 4);
  EXPECT_EQ(coordinator_.runtime().configurationGeneration(), 3u);
  EXPECT_EQ(coordinator_.evaluateDecision(second), std::nullopt);
}

// Verify the observation made from a statistics sample.
TEST_F(AdaptiveFusionHostCoordinatorTest, NetworkObservationFromStats) {
  platform::webrtc::WebRTCSessionStats stats;
  stats.route = platform::webrtc::WebRTCSessionStats::Route::turn;
  stats.availableOutgoingBitrateBps = 2'500'000.7;
  stats.roundTripTimeMilliseconds = 40;
  const auto relay = AdaptiveFusionHostCoordinator::makeAdaptiveFusionNetworkObservation(stats);
  EXPECT_EQ(relay.route, media::FusionRoute::relay);
  // The fraction is dropped: 2,500,000.7 becomes 2,500,000.
  EXPECT_EQ(relay.estimatedAvailableBitrateBps, 2'500'000);
  EXPECT_EQ(relay.roundTripTimeMilliseconds, 40.0);
  // Zero, negative and non-finite figures give no estimate. The last value is finite but exceeds
  // the signed 64-bit maximum of about 9.22e18, so it cannot be converted either.
  for (double bad : {0.0, -5.0, std::nan(""), static_cast<double>(INFINITY), 1e19}) {
    stats.route = platform::webrtc::WebRTCSessionStats::Route::unknown;
    stats.availableOutgoingBitrateBps = bad;
    const auto observation = AdaptiveFusionHostCoordinator::makeAdaptiveFusionNetworkObservation(stats);
    EXPECT_EQ(observation.route, media::FusionRoute::unknown);
    EXPECT_EQ(observation.estimatedAvailableBitrateBps, std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vesk::host
