/*
 * Drives the capture bridge through start, restart, update and stop against a scripted screen
 * capture, and checks its state after each success and refusal. Errors are queued on the capture
 * or on a stream before the call that should meet them, and the tests then compare the bridge's
 * plan, display, stream identity and pacer with what the stream itself holds. Two rules run
 * through the cases: a refused update leaves the earlier state in force, and callbacks count only
 * while their stream is the active one. A failed restart differs, as it loses the stream but keeps
 * the display and plan for another try.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Vesk_Desktop_Host/capture/tests/BridgeTestFixture.h"

namespace vesk::host {
namespace {

using platform::capture::CaptureError;
using platform::capture::CaptureErrorCode;
using platform::capture::CaptureOutputType;
using platform::capture::ScriptedScreenCapture;
using platform::capture::ScriptedStreamResults;
using testing::BridgeTest;
using testing::kMainDisplay;
using testing::kSideDisplay;
using testing::planOf;

// An error with a domain and code of its own, so that an equal result shows the refusal was passed
// on unchanged and not replaced by one the bridge made.
const CaptureError kRefused{"vesk.test", 42};

TEST_F(BridgeTest, OnlyARetinaPlanAtSixtyIsCapturedAtOneTwentyAndPaced) {
  // The plan's rate is fps; captureRate is what the stream should be asked for. They differ only
  // in the paced case, 60 against 120.
  struct Case {
    media::VideoStreamProfile profile;
    std::int64_t fps;
    std::int64_t captureRate;
    bool paced;
  };
  const Case cases[] = {
      {media::VideoStreamProfile::retina, 60, 120, true},
      {media::VideoStreamProfile::retina, 30, 30, false},
      {media::VideoStreamProfile::balanced, 60, 60, false},
      {media::VideoStreamProfile::lowLatency, 60, 60, false},
      {media::VideoStreamProfile::nativeExperimental, 30, 30, false},
  };
  for (const Case& c : cases) {
    // Profile and rate are joined into one number to name the failing case: the last three digits
    // are the rate.
    SCOPED_TRACE(media::rawValue(c.profile) * 1000 + c.fps);
    makeBridge();
    ASSERT_TRUE(startOn(kMainDisplay, planOf(c.profile, c.fps)).ok());
    const auto stream = capture_.lastStream();
    EXPECT_EQ(stream->configuration().framesPerSecond, c.captureRate);
    EXPECT_EQ(stream->configuration().width, 1920);
    EXPECT_EQ(stream->configuration().height, 1080);
    EXPECT_FALSE(stream->configuration().capturesAudio);
    EXPECT_FALSE(stream->configuration().showsCursor);
    // The source is told the capture rate, which is 120 in the paced case even though the pacer
    // delivers at 60.
    EXPECT_EQ(source_->maximumFrameRate(), c.captureRate);
    EXPECT_EQ(bridge_->pacerEnabled(), c.paced);
    if (c.paced) {
      // 1,000,000,000 / 60 = 16,666,666.67, rounded to the nearest nanosecond.
      EXPECT_EQ(bridge_->pacerPeriodNanoseconds(), 16'666'667u);  // paced at the plan's 60
    }
    // Screen output only: the bridge gets no audio.
    EXPECT_EQ(stream->outputCount(CaptureOutputType::screen), 1u);
    EXPECT_EQ(stream->outputCount(CaptureOutputType::audio), 0u);
    EXPECT_EQ(bridge_->activeStreamIdentity(), stream->id());
    run(bridge_->stop());
  }
}

TEST_F(BridgeTest, PlansOutsideWhatAStreamTakesFailBeforeAnythingIsMade) {
  struct Case {
    std::int64_t width, height, fps, depth;
  };
  // Each row breaks a single limit and keeps the other values acceptable, so a failure points to
  // one check. Sizes, rates and depths are tried at zero and just past the upper end, and the last
  // two rows use the extremes of the 64-bit type.
  const Case cases[] = {{0, 1080, 60, 2},     {1920, -4, 60, 2},        {16'385, 1080, 60, 2},
                        {1920, 1080, 0, 2},   {1920, 1080, 121, 2},     {1920, 1080, 60, 0},
                        {1920, 1080, 60, 9},  {INT64_MAX, 1080, 60, 2}, {1920, 1080, INT64_MIN, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "@" << c.fps << " depth " << c.depth);
    auto plan = planOf(media::VideoStreamProfile::balanced, c.fps);
    plan.captureSize = {c.width, c.height};
    plan.queueDepth = c.depth;
    const auto result = startOn(kMainDisplay, plan);
    EXPECT_EQ(captureError(result), CaptureError::make(CaptureErrorCode::invalidConfiguration));
  }
  // Not even a stream object was created, and neither the pacer nor the source was set up for a
  // plan that was refused.
  EXPECT_TRUE(capture_.streams().empty());
  EXPECT_FALSE(bridge_->pacerEnabled());
  EXPECT_EQ(source_->maximumFrameRate(), 0);
  // The largest accepted plan: 16,384 a side at 120 frames per second.
  auto largest = planOf(media::VideoStreamProfile::balanced, 120, 16'384, 16'384);
  EXPECT_TRUE(startOn(kMainDisplay, largest).ok());
}

TEST_F(BridgeTest, FailedStartLeavesNothingRunningAndKeepsEarlierFields) {
  // The refusal comes at the last step, after the stream has been made, so the bridge has to let
  // go of a stream it already holds.
  capture_.streamScripts.push_back(ScriptedStreamResults{.startCapture = {kRefused}});
  auto result = startOn(kMainDisplay, planOf(media::VideoStreamProfile::balanced, 60));
  EXPECT_EQ(captureError(result), kRefused);
  EXPECT_FALSE(bridge_->hasStream());
  EXPECT_FALSE(bridge_->currentPlan());
  EXPECT_FALSE(bridge_->activeStreamIdentity());

  // Here the refusal comes while the output is being added, and the bridge must again be left with
  // no active stream.
  capture_.streamScripts.push_back(ScriptedStreamResults{.addStreamOutput = {kRefused}});
  result = startOn(kMainDisplay, planOf(media::VideoStreamProfile::balanced, 60));
  EXPECT_EQ(captureError(result), kRefused);
  EXPECT_FALSE(bridge_->activeStreamIdentity());
}

TEST_F(BridgeTest, RestartKeepsTheDisplayOrTakesTheFirstWhenItIsGone) {
  // The side display is not the one a fallback would take, so finding it again after the restart
  // shows that the choice was kept.
  ASSERT_TRUE(startOn(kSideDisplay, planOf(media::VideoStreamProfile::balanced, 60)).ok());
  ASSERT_TRUE(run(bridge_->restart()).ok());
  EXPECT_EQ(capture_.lastStream()->filter().display, kSideDisplay);

  capture_.displays = {kMainDisplay};  // the side display was unplugged
  // The running stream is held here because lastStream() gives the new one after the restart.
  const auto old = capture_.lastStream();
  ASSERT_TRUE(run(bridge_->restart()).ok());
  EXPECT_EQ(capture_.lastStream()->filter().display, kMainDisplay);
  EXPECT_EQ(bridge_->activeDisplay(), kMainDisplay);
  EXPECT_FALSE(old->running());
  EXPECT_EQ(bridge_->activeStreamIdentity(), capture_.lastStream()->id());
}

TEST_F(BridgeTest, RestartWithNoDisplayFailsBeforeTouchingThePacerOrTheStream) {
  ASSERT_TRUE(startOn(kMainDisplay, planOf(media::VideoStreamProfile::retina, 60)).ok());
  const auto running = capture_.lastStream();
  capture_.displays.clear();
  // Clearing the record leaves only the calls made by the restart itself.
  capture_.clearCalls();
  EXPECT_TRUE(isBridgeError(run(bridge_->restart()), ScreenCaptureBridgeError::displayUnavailable));
  // The display is looked up first. Stopping the old stream before that would leave nothing
  // running when no display is found.
  EXPECT_EQ(capture_.calls(), (std::vector<std::string>{"getShareableContent"}));
  EXPECT_TRUE(bridge_->pacerEnabled());
  EXPECT_TRUE(running->running());
  EXPECT_EQ(bridge_->activeStreamIdentity(), running->id());

  // A content query that fails is that failure, and also changes nothing.
  capture_.contentFailures.push_back(kRefused);
  // The display list is still empty, but the error from the query is reported and not
  // displayUnavailable.
  EXPECT_EQ(captureError(run(bridge_->restart())), kRefused);
  EXPECT_TRUE(running->running());
  EXPECT_TRUE(bridge_->hasStream());
}

TEST_F(BridgeTest, FailedRestartLeavesTheBridgeBrokenAndALaterRestartRecovers) {
  const auto plan = planOf(media::VideoStreamProfile::balanced, 60);
  ASSERT_TRUE(startOn(kSideDisplay, plan).ok());
  capture_.displays = {kMainDisplay};
  // The script serves one stream only, so the second restart below meets no refusal.
  capture_.streamScripts.push_back(ScriptedStreamResults{.startCapture = {kRefused}});
  EXPECT_EQ(captureError(run(bridge_->restart())), kRefused);
  // Broken: no stream and no fenced identity, but the display and plan are kept for a retry.
  EXPECT_FALSE(bridge_->hasStream());
  EXPECT_FALSE(bridge_->activeStreamIdentity());
  // The display kept is the one last in use, although it is no longer in the list; it is replaced
  // only when a restart succeeds.
  EXPECT_EQ(bridge_->activeDisplay(), kSideDisplay);
  EXPECT_EQ(bridge_->currentPlan(), plan);
  // A kept plan does not make the bridge count as started: an update needs a live stream.
  EXPECT_TRUE(isBridgeError(run(bridge_->updateConfiguration(plan)), ScreenCaptureBridgeError::notStarted));

  ASSERT_TRUE(run(bridge_->restart()).ok());
  EXPECT_TRUE(bridge_->hasStream());
  EXPECT_EQ(bridge_->activeDisplay(), kMainDisplay);
  EXPECT_TRUE(capture_.lastStream()->running());
}

TEST_F(BridgeTest, OperationsBeforeStartFailWithNotStartedAndStopIsHarmless) {
  const auto plan = planOf(media::VideoStreamProfile::balanced, 60);
  EXPECT_TRUE(isBridgeError(run(bridge_->restart()), ScreenCaptureBridgeError::notStarted));
  EXPECT_TRUE(isBridgeError(run(bridge_->updateConfiguration(plan)), ScreenCaptureBridgeError::notStarted));
  EXPECT_TRUE(isBridgeError(run(bridge_->updateContentFilter(kMainDisplay, plan)), ScreenCaptureBridgeError::notStarted));
  run(bridge_->stop());
  EXPECT_FALSE(bridge_->hasStream());
  EXPECT_FALSE(bridge_->currentPlan());
  EXPECT_FALSE(bridge_->activeDisplay());
  // The refusals come from the bridge's own state, without a single call to the capture system.
  EXPECT_TRUE(capture_.calls().empty());

  // After a stop the bridge is as new: a restart has nothing to restart.
  ASSERT_TRUE(startOn(kMainDisplay, plan).ok());
  run(bridge_->stop());
  EXPECT_FALSE(capture_.lastStream()->running());
  // Stopping forgets the display and plan, unlike a failed restart, which keeps them and can be
  // tried again.
  EXPECT_TRUE(isBridgeError(run(bridge_->restart()), ScreenCaptureBridgeError::notStarted));
}

TEST_F(BridgeTest, UpdatesReplaceThePlanAndDisplayOnlyWhenTheStreamAccepts) {
  const auto balanced = planOf(media::VideoStreamProfile::balanced, 60);
  const auto retina = planOf(media::VideoStreamProfile::retina, 60, 1280, 720);
  ASSERT_TRUE(startOn(kMainDisplay, balanced).ok());
  const auto stream = capture_.lastStream();

  // The refusal is queued on the live stream and used up by the next update, so the same update
  // succeeds when repeated.
  stream->results().updateConfiguration.push_back(kRefused);
  EXPECT_EQ(captureError(run(bridge_->updateConfiguration(retina))), kRefused);
  EXPECT_EQ(bridge_->currentPlan(), balanced);
  // The retina plan would be paced. The pacer staying off shows that it is not switched before the
  // stream has accepted the plan.
  EXPECT_FALSE(bridge_->pacerEnabled());

  ASSERT_TRUE(run(bridge_->updateConfiguration(retina)).ok());
  EXPECT_EQ(bridge_->currentPlan(), retina);
  EXPECT_EQ(stream->configuration().framesPerSecond, 120);
  EXPECT_EQ(stream->configuration().width, 1280);
  EXPECT_TRUE(bridge_->pacerEnabled());
  EXPECT_EQ(source_->maximumFrameRate(), 120);

  stream->results().updateContentFilter.push_back(kRefused);
  EXPECT_EQ(captureError(run(bridge_->updateContentFilter(kSideDisplay, balanced))), kRefused);
  EXPECT_EQ(bridge_->activeDisplay(), kMainDisplay);
  EXPECT_EQ(bridge_->currentPlan(), retina);

  // The filter update carries a plan as well, so display and plan change together, and going back
  // to balanced turns the pacer off.
  ASSERT_TRUE(run(bridge_->updateContentFilter(kSideDisplay, balanced)).ok());
  EXPECT_EQ(bridge_->activeDisplay(), kSideDisplay);
  EXPECT_EQ(stream->filter().display, kSideDisplay);
  EXPECT_EQ(bridge_->currentPlan(), balanced);
  EXPECT_FALSE(bridge_->pacerEnabled());
  EXPECT_EQ(capture_.streams().size(), 1u);  // updated in place
}

TEST_F(BridgeTest, CallbacksOfAReplacedStreamAreDropped) {
  ASSERT_TRUE(startOn(kMainDisplay, planOf(media::VideoStreamProfile::balanced, 60)).ok());
  const auto old = capture_.lastStream();
  ASSERT_TRUE(run(bridge_->restart()).ok());
  const auto current = capture_.lastStream();
  // The checks below would mean nothing if the restart had kept the same stream object.
  ASSERT_NE(old, current);

  // The old stream can still call back after it was replaced. Passing its stop error on would
  // report a failure of a stream that is no longer in use.
  old->emit(ScriptedScreenCapture::completeFrame(1920, 1080, 5.0));
  old->emitStop(kRefused);
  executor_.runUntilIdle();
  EXPECT_TRUE(source_->pushed().empty());
  EXPECT_TRUE(failures_.empty());

  // The same two events on the current stream do arrive, which shows that the old ones were
  // dropped for their origin and not for their content.
  current->emit(ScriptedScreenCapture::completeFrame(1920, 1080, 6.0));
  current->emitStop(kRefused);
  executor_.runUntilIdle();
  EXPECT_EQ(source_->pushed().size(), 1u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0], (ScreenCaptureFailure{"vesk.test", 42}));
  // The failure changes nothing by itself: the session decides to restart.
  EXPECT_TRUE(bridge_->hasStream());
}

TEST_F(BridgeTest, AStopErrorAfterStopIsIgnored) {
  ASSERT_TRUE(startOn(kMainDisplay, planOf(media::VideoStreamProfile::balanced, 60)).ok());
  const auto stream = capture_.lastStream();
  run(bridge_->stop());
  // The test's own reference lets the stopped stream emit late. With no active stream, neither the
  // error nor the frame may get through.
  stream->emitStop(kRefused);
  stream->emit(ScriptedScreenCapture::completeFrame(1920, 1080, 6.0));
  executor_.runUntilIdle();
  EXPECT_TRUE(failures_.empty());
  EXPECT_TRUE(source_->pushed().empty());
}

TEST_F(BridgeTest, PacingProbesExistWhenTheEnvironmentAsksForThem) {
  // The fixture's default bridge has no probes; one made with true has both, one for frames as
  // captured and one for frames as delivered.
  EXPECT_EQ(bridge_->capturePacingProbe(), nullptr);
  EXPECT_EQ(bridge_->deliveryPacingProbe(), nullptr);
  makeBridge(true);
  ASSERT_NE(bridge_->capturePacingProbe(), nullptr);
  ASSERT_NE(bridge_->deliveryPacingProbe(), nullptr);
  EXPECT_EQ(bridge_->capturePacingProbe()->stage(), "raw");
  EXPECT_EQ(bridge_->deliveryPacingProbe()->stage(), "delivery");
}

}  // namespace
}  // namespace vesk::host
