#include "Vesk_Desktop_Host/capture/RetinaFlowHostCoordinator.h"

#include <gtest/gtest.h>

#include "core/media/live/VideoStreamPlanner.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"

namespace vesk::host {
namespace {

using media::RetinaFlowSample;
using media::RetinaFlowSampleKind;
using media::RetinaFlowState;

class RetinaFlowHostCoordinatorTest : public ::testing::Test {
 protected:
  RetinaFlowHostCoordinatorTest() {
    coordinator_.setOnApplication([this](const RetinaFlowHostApplication& a) { applications_.push_back(a); });
    coordinator_.setOnObservability([this](const RetinaFlowHostObservability& o) { reports_.push_back(o); });
  }

  std::uint64_t startRetina(RetinaFlowHostApplicationMode mode = RetinaFlowHostApplicationMode::shadow,
                            std::set<media::RetinaFlowApplyAuthorityReason> reasons = {
                                media::RetinaFlowApplyAuthorityReason::requestedShadow}) {
    return coordinator_.start(media::VideoStreamPlanner::plan(media::VideoStreamProfile::retina, 2880, 1800), mode,
                              28'000'000, std::move(reasons), {1, 1, 0});
  }

  // A captured frame `changed` of the 1000 × 1000 frame (a full-width band of that share).
  void frame(double changed) {
    RetinaFlowSample sample;
    sample.monotonicMicros = executor_.nowMicros();
    sample.kind = RetinaFlowSampleKind::capturedFrame;
    sample.frameSize = {1000, 1000};
    std::vector<media::RetinaFlowPixelRect> rects;
    if (changed > 0) rects.push_back({0, 0, 1000, static_cast<std::int64_t>(1000 * changed)});
    sample.dirtyRects = rects;
    coordinator_.submitSample(sample);
    executor_.runUntilIdle();
  }

  runtime::ManualExecutor executor_;
  runtime::ManualSerialQueue queue_{executor_, "com.quintarvel907.vesk.host.retina-flow"};
  RetinaFlowHostCoordinator coordinator_{&queue_, executor_.clock()};
  std::vector<RetinaFlowHostApplication> applications_;
  std::vector<RetinaFlowHostObservability> reports_;
};

// Verify that decisions with an unchanged signature are handed out once, that a key-frame request
// is handed out even with the same signature, and that every application carries the epoch.
TEST_F(RetinaFlowHostCoordinatorTest, SameSignatureAppliesOnceUnlessKeyframe) {
  const std::uint64_t epoch = startRetina();
  for (int i = 0; i < 5; ++i) {
    frame(0.5);
    executor_.advance(std::chrono::milliseconds(16));
  }
  ASSERT_EQ(applications_.size(), 1u);
  EXPECT_EQ(applications_[0].decision.state, RetinaFlowState::motion);
  EXPECT_EQ(applications_[0].sequence, 1u);
  EXPECT_EQ(applications_[0].epoch, epoch);

  // Still frames: settling, then the settling timer (150 ms) carries it to detail refinement.
  frame(0);
  executor_.advance(std::chrono::milliseconds(400));
  ASSERT_GE(applications_.size(), 3u);
  EXPECT_EQ(applications_.back().decision.state, RetinaFlowState::detailRefinement);
  for (std::size_t i = 1; i < applications_.size(); ++i) {
    EXPECT_EQ(applications_[i].sequence, i + 1);
    const auto& a = applications_[i - 1].decision;
    const auto& b = applications_[i].decision;
    const bool sameSignature = a.state == b.state && a.networkPressure == b.networkPressure &&
                               a.qualityPressure == b.qualityPressure && a.fallbackReason == b.fallbackReason;
    if (sameSignature) {
      EXPECT_TRUE(b.keyframeRequest) << "only a key frame repeats a signature";
    }
  }
  const std::size_t settled = applications_.size();
  frame(0);
  frame(0);
  EXPECT_EQ(applications_.size(), settled) << "still frames in detail refinement change nothing";

  // Motion again and back to detail refinement within 2 s: the settled key frame waits for its
  // minimum interval, then comes with a decision whose signature did not change.
  frame(0.5);
  frame(0.5);
  frame(0);
  executor_.advance(std::chrono::milliseconds(400));
  const std::size_t waiting = applications_.size();
  ASSERT_EQ(applications_.back().decision.state, RetinaFlowState::detailRefinement);
  executor_.advance(std::chrono::seconds(2));
  coordinator_.updateNetwork({});
  executor_.runUntilIdle();
  ASSERT_EQ(applications_.size(), waiting + 1);
  EXPECT_EQ(applications_.back().decision.state, RetinaFlowState::detailRefinement);
  EXPECT_TRUE(applications_.back().decision.keyframeRequest);
  EXPECT_EQ(applications_.back().sequence, waiting + 1);
}

// Verify that a coordinator started with another profile ignores every input but the network.
TEST_F(RetinaFlowHostCoordinatorTest, NonRetinaPlanIsIdle) {
  const std::uint64_t first = coordinator_.start(
      media::VideoStreamPlanner::plan(media::VideoStreamProfile::balanced, 1920, 1080),
      RetinaFlowHostApplicationMode::shadow, 28'000'000, {}, {1, 1, 0});
  frame(0.5);
  coordinator_.noteActivity(media::RetinaFlowActivity::keyboard(), executor_.nowMicros());
  coordinator_.updateNetwork(media::RetinaFlowNetworkSample{3'000'000, 20.0});
  executor_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(applications_.empty());
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(coordinator_.stop(), first + 1);
}

// Verify that a restart closes the interval with the previous start's mode and reasons, and that
// the network sample the policy saw went through the estimate gate.
TEST_F(RetinaFlowHostCoordinatorTest, RestartPublishesDeactivationWithPreviousReasons) {
  const std::uint64_t epoch = startRetina();
  coordinator_.updateNetwork(media::RetinaFlowNetworkSample{3'000'000, 20.0});
  executor_.runUntilIdle();
  ASSERT_EQ(applications_.size(), 1u);
  EXPECT_EQ(applications_[0].rawNetwork.estimatedAvailableBitrateBps, 3'000'000);
  EXPECT_EQ(applications_[0].decision.networkPressure, media::RetinaFlowNetworkPressure::severe);
  frame(0.5);
  const std::uint64_t next = startRetina(RetinaFlowHostApplicationMode::shadow,
                                         {media::RetinaFlowApplyAuthorityReason::networkPressure});
  EXPECT_EQ(next, epoch + 1);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].snapshot.trigger, media::RetinaFlowObservabilityTrigger::deactivation);
  EXPECT_EQ(reports_[0].authorityReasons,
            (std::set{media::RetinaFlowApplyAuthorityReason::requestedShadow}));
  EXPECT_EQ(reports_[0].calibrationWorkload, std::nullopt);
  EXPECT_EQ(reports_[0].calibrationCapturedBeforeFirstMotionCount, 0u);
  // Applications after the restart count from 1 under the new epoch.
  frame(0.5);
  ASSERT_GE(applications_.size(), 2u);
  EXPECT_EQ(applications_.back().epoch, next);
  EXPECT_EQ(applications_.back().sequence, 1u);
}

}  // namespace
}  // namespace vesk::host
