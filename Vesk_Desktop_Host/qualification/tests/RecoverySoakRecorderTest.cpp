/*
 * Pins down how a soak run's session recorder answers each event, statistics report and finish
 * call, using real recorders built from a test manifest. A call carries a session token and a
 * callback time; the recorder accepts it, defers it as not yet usable or rejects it, and the tests
 * read the effect back through the snapshot, the integration summary and the final artifact.
 * Connecting comes first, since statistics are deferred until media is usable, and the first
 * usable report only sets a baseline for later differences. A few tests cover the activation
 * policy, the token and the observed condition on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vesk_Desktop_Host/qualification/RecoverySoakActivationPolicy.h"
#include "Vesk_Desktop_Host/qualification/tests/RecorderTestSupport.h"

namespace vesk::qualification {
namespace {

using testing::ManifestSpec;
using testing::runOf;
using testing::statsInput;
using Result = RecoverySoakSessionRecordResult;
using Deferral = RecoverySoakStatsDeferralReason;
using Rejection = RecoverySoakSessionRejectionReason;

// Shares one recorder, its matching token and a callback clock that advances on each helper call.
// Tests that need an exact callback time or another token bypass the helpers and call the recorder
// directly.
class RecoverySoakRecorderTest : public ::testing::Test {
 protected:
  // The recorder is built from manifest_ and the token is read from the recorder, so the fields
  // must stay declared in this order. The scenario is fixed here too: a fixture wanting another
  // run has to pass its own spec.
  explicit RecoverySoakRecorderTest(ManifestSpec spec = ManifestSpec())
      : manifest_(spec.build()),
        recorder_(manifest_, RecoverySoakCaptureConfiguration::defaultConfiguration()),
        token_(recorder_.token()) {}

  Result event(const RecoverySoakEvent& e) { return recorder_.recordEvent(e, token_, tick()); }
  Result stats(const RecoverySoakWebRTCStatsInput& input) { return recorder_.recordStats(input, token_, tick()); }
  // The timestamp is the report's own time in microseconds, and presented is a running total. Both
  // are independent of the callback time, which tick() supplies.
  Result stats(std::uint64_t timestamp, std::uint64_t presented) { return stats(statsInput(manifest_, timestamp, presented)); }
  // Takes the recorder to usable media and spends two ticks. The helper returns void because
  // ASSERT_EQ needs that, and a failed assertion leaves only this helper, not the calling test.
  void connect() {
    ASSERT_EQ(event(RecoverySoakEvent::connectionAttemptStarted()), Result::accepted());
    ASSERT_EQ(event(RecoverySoakEvent::connectionUsableMediaReady()), Result::accepted());
  }
  // Adds before returning, so the first callback time is 6'000'000 and each later one is strictly
  // greater, as the recorder demands.
  std::uint64_t tick() { return now_ += 1'000'000; }

  RecoverySoakRunManifest manifest_;
  RecoverySoakSessionRecorder recorder_;
  RecoverySoakSessionToken token_;
  std::uint64_t now_ = 5'000'000;
};

TEST(RecoverySoakActivationPolicyTest, VerifyThatOnlyTheFlagThePermissionAndExactlyOneEnable) {
  using P = RecoverySoakActivationPolicy;
  const auto enabled = RecoverySoakActivationDecision::enabled;
  EXPECT_EQ(P::decide(true, true, "1"), enabled);
  // An absent value differs from a wrong one, yet neither enables. The text is compared exactly:
  // "01" is not read as a number and " 1" is not trimmed.
  for (auto value : {std::optional<std::string_view>{}, std::optional<std::string_view>{"true"},
                     std::optional<std::string_view>{"01"}, std::optional<std::string_view>{" 1"}}) {
    EXPECT_NE(P::decide(true, true, value), enabled);
  }
  EXPECT_NE(P::decide(false, true, "1"), enabled);
  EXPECT_NE(P::decide(true, false, "1"), enabled);
  EXPECT_EQ(P::commandLineFlag.size(), 23u);
}

TEST(RecoverySoakTokenTest, VerifyThatTheTokenCarriesTheConditionsGenerationAndComparesAllFields) {
  ManifestSpec spec;
  spec.lifecycleEpoch = 3;
  spec.condition.configurationGeneration = 9;
  const auto token = RecoverySoakSessionToken::fromManifest(spec.build());
  EXPECT_EQ(token.configurationGeneration, 9u);
  EXPECT_EQ(token.lifecycleEpoch, 3u);
  auto other = token;
  other.configurationGeneration = 10;
  EXPECT_NE(other, token);
  // Unequal tokens may share a hash in general; this checks that generations 9 and 10 do not,
  // which shows that the generation takes part in the hash.
  EXPECT_NE(std::hash<RecoverySoakSessionToken>{}(other), std::hash<RecoverySoakSessionToken>{}(token));
}

TEST(RecoverySoakObservedConditionTest, VerifyThatMatchingNeedsEveryFieldAndNoFallbackButIgnoresRouteAndScenario) {
  ManifestSpec spec = runOf(RecoverySoakScenario::udpBlocked, RecoverySoakRoute::turnTLS);
  const RecoverySoakCondition condition = spec.build().condition();
  auto observed = testing::observedOf(condition);
  EXPECT_TRUE(observed.matches(condition));
  auto fallback = observed;
  fallback.customCodecFallbackObserved = true;
  EXPECT_FALSE(fallback.matches(condition));
  // A field that was not observed counts as a mismatch, not as a wildcard.
  auto noThermal = observed;
  noThermal.thermalState.reset();
  EXPECT_FALSE(noThermal.matches(condition));
  EXPECT_EQ(RecoverySoakObservedRuntimeCondition::unknown(), RecoverySoakObservedRuntimeCondition{});
  EXPECT_FALSE(RecoverySoakObservedRuntimeCondition::unknown().matches(condition));
  EXPECT_EQ(fromRawValue<RecoverySoakObservedRoute>("turnUDP"), RecoverySoakObservedRoute::turnUDP);
  // Raw names are case-sensitive, and an unrecognised one gives no value instead of the unknown
  // route.
  EXPECT_EQ(fromRawValue<RecoverySoakObservedRoute>("TURNUDP"), std::nullopt);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatStatisticsWaitForUsableMediaThenNeedABaseline) {
  // A report deferred before media is usable is not kept as a baseline, which is why the first
  // report after connecting still gets baselineRequired.
  EXPECT_EQ(stats(1'000'000, 10), Result::deferred(Deferral::mediaNotUsable));
  connect();
  EXPECT_EQ(stats(2'000'000, 100), Result::deferred(Deferral::baselineRequired));
  EXPECT_EQ(stats(4'000'000, 220), Result::accepted());
  const RecoverySoakSnapshot snapshot = recorder_.snapshot();
  EXPECT_EQ(snapshot.performanceSampleCount, 1u);
  // The count is the difference between two reports, 220 - 100 = 120, not the running total.
  EXPECT_EQ(snapshot.frameCountPresented, 120u);
  EXPECT_EQ(recorder_.integrationSummary().deferralCounts.at(Deferral::mediaNotUsable), 1u);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatTheCallbackClockMustMoveForwardAndDeferralsMoveIt) {
  connect();
  // Used for two reports on purpose: the first is merely deferred but still claims this time, so
  // the second, at an equal time, is refused.
  const std::uint64_t at = tick();
  EXPECT_EQ(recorder_.recordStats(statsInput(manifest_, 1'000'000, 1), token_, at), Result::deferred(Deferral::baselineRequired));
  EXPECT_EQ(recorder_.recordStats(statsInput(manifest_, 2'000'000, 2), token_, at),
            Result::rejected(Rejection::nonMonotonicCallback));
  EXPECT_EQ(recorder_.recordStats(statsInput(manifest_, 2'000'000, 2), token_, 0),
            Result::rejected(Rejection::nonMonotonicCallback));
  // An event the accumulator refuses does not move the clock.
  const std::uint64_t refusedAt = tick();
  EXPECT_EQ(recorder_.recordEvent(RecoverySoakEvent::connectionAttemptStarted(), token_, refusedAt).kind,
            Result::Kind::accumulatorRejected);
  // Reuses refusedAt. Had the refused event before it moved the clock, this would come back as
  // nonMonotonicCallback instead.
  EXPECT_EQ(recorder_.recordEvent(RecoverySoakEvent::udpBlockVerified(), token_, refusedAt).kind,
            Result::Kind::accumulatorRejected);
  // Only the two late reports are counted under this reason; the two accumulator refusals are not.
  EXPECT_EQ(recorder_.integrationSummary().rejectionCounts.at(Rejection::nonMonotonicCallback), 2u);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatRoutesConditionsAndRangesAreCheckedInOrder) {
  connect();
  struct Case {
    const char* name;
    std::function<void(RecoverySoakWebRTCStatsInput&)> bend;
    Result expected;
  };
  // A value that is unknown or missing is deferred, while one that is known but wrong or out of
  // range is rejected. A frame rate must be above 0 and at most 240, and resident memory from 1 to
  // 2^44 bytes. The last case sits on both upper limits, and baselineRequired shows that it passed
  // the range checks.
  const Case cases[] = {
      {"unknown route", [](auto& i) { i.observedRoute = RecoverySoakObservedRoute::unknown; },
       Result::deferred(Deferral::routeUnknown)},
      {"other route", [](auto& i) { i.observedRoute = RecoverySoakObservedRoute::turnUDP; },
       Result::rejected(Rejection::routeMismatch)},
      {"incomplete condition", [](auto& i) { i.observedRuntimeCondition.codec.reset(); },
       Result::deferred(Deferral::runtimeConditionIncomplete)},
      {"other condition", [](auto& i) { i.observedRuntimeCondition.frameWidth = 1920; },
       Result::rejected(Rejection::runtimeConditionMismatch)},
      {"no report time", [](auto& i) { i.reportTimestampMicros = 0; }, Result::rejected(Rejection::invalidRuntimeSample)},
      {"no CPU", [](auto& i) { i.processCPUPercent.reset(); }, Result::deferred(Deferral::incompleteSample)},
      {"fps 240.5", [](auto& i) { i.framesPerSecond = 240.5; }, Result::rejected(Rejection::invalidRuntimeSample)},
      {"fps 0", [](auto& i) { i.framesPerSecond = 0; }, Result::rejected(Rejection::invalidRuntimeSample)},
      {"fps NaN", [](auto& i) { i.framesPerSecond = std::nan(""); }, Result::rejected(Rejection::invalidRuntimeSample)},
      {"memory 0", [](auto& i) { i.residentMemoryBytes = 0; }, Result::rejected(Rejection::invalidRuntimeSample)},
      {"memory 2^44+1", [](auto& i) { i.residentMemoryBytes = (std::uint64_t{1} << 44) + 1; },
       Result::rejected(Rejection::invalidRuntimeSample)},
      {"round trip 60001", [](auto& i) { i.inputRoundTripMilliseconds = 60'001; },
       Result::rejected(Rejection::invalidRuntimeSample)},
      {"fps 240 and memory 2^44 pass", [](auto& i) {
         i.framesPerSecond = 240;
         i.residentMemoryBytes = std::uint64_t{1} << 44;
       }, Result::deferred(Deferral::baselineRequired)},
  };
  // The cases share one recorder and one report time. None before the last stores a baseline, so a
  // case that does must go at the end, or the ones after it would get a different deferral.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverySoakWebRTCStatsInput input = statsInput(manifest_, 1'000'000, 10);
    c.bend(input);
    EXPECT_EQ(stats(input), c.expected);
  }
}

TEST_F(RecoverySoakRecorderTest, VerifyThatCountersThatGoBackOrStandStillRestartTheBaseline) {
  connect();
  EXPECT_EQ(stats(1'000'000, 500), Result::deferred(Deferral::baselineRequired));
  // More frames do not help when the report time has not advanced.
  EXPECT_EQ(stats(1'000'000, 600), Result::deferred(Deferral::staleReportTimestamp));
  // The total fell from 500 to 100, so no difference can be taken and 100 becomes the new
  // baseline.
  EXPECT_EQ(stats(2'000'000, 100), Result::deferred(Deferral::counterReset));
  // Time advanced but no frame was presented, so the interval yields no sample.
  EXPECT_EQ(stats(3'000'000, 100), Result::deferred(Deferral::incompleteSample));
  // Measured against the last stored baseline (100 frames at 3 s).
  EXPECT_EQ(stats(4'000'000, 160), Result::accepted());
  EXPECT_EQ(recorder_.snapshot().frameCountPresented, 60u);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatJitterIsTheMeanIntervalAgainstTheReportedRate) {
  connect();
  auto at = [this](std::uint64_t t, std::uint64_t n) {
    auto input = statsInput(manifest_, t, n);
    // At 50 frames per second the expected interval is 20 ms. 50 frames in one second average 20
    // ms, a jitter of 0; the next 40 frames average 25 ms, a jitter of 5.
    input.framesPerSecond = 50;
    return stats(input);
  };
  EXPECT_EQ(at(1'000'000, 0), Result::deferred(Deferral::baselineRequired));
  EXPECT_EQ(at(2'000'000, 50), Result::accepted());
  EXPECT_EQ(at(3'000'000, 90), Result::accepted());
  const RecoverySoakMetricSummary jitter = recorder_.snapshot().frameJitterMilliseconds;
  EXPECT_EQ(jitter.count, 2u);
  EXPECT_DOUBLE_EQ(*jitter.minimum, 0);
  EXPECT_DOUBLE_EQ(*jitter.maximum, 5);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatAHostWithoutDropCountersStillGetsSamples) {
  connect();
  auto noDrops = [this](std::uint64_t t, std::uint64_t n) {
    auto input = statsInput(manifest_, t, n);
    // Unlike a missing CPU reading, which defers the whole report, a missing drop counter only
    // leaves the drop figures without a sample.
    input.cumulativeFramesDropped.reset();
    return stats(input);
  };
  EXPECT_EQ(noDrops(1'000'000, 0), Result::deferred(Deferral::baselineRequired));
  EXPECT_EQ(noDrops(2'000'000, 60), Result::accepted());
  EXPECT_EQ(recorder_.snapshot().frameDropSampleCount, 0u);
  // A counter that appears only now has nothing to be compared with.
  EXPECT_EQ(stats(3'000'000, 120), Result::deferred(Deferral::incompleteSample));
}

class RecoverySoakCampaignRecorderTest : public RecoverySoakRecorderTest {
 protected:
  // The run goes through the constructor because the base builds its recorder from the spec at
  // once.
  RecoverySoakCampaignRecorderTest()
      : RecoverySoakRecorderTest(runOf(RecoverySoakScenario::foregroundRecovery, RecoverySoakRoute::p2p)) {}
};

TEST_F(RecoverySoakCampaignRecorderTest, VerifyThatRecoveryPausesStatisticsUntilMediaIsRestored) {
  connect();
  EXPECT_EQ(stats(1'000'000, 0), Result::deferred(Deferral::baselineRequired));
  EXPECT_EQ(event(RecoverySoakEvent::foregroundExitObserved()), Result::accepted());
  EXPECT_EQ(event(RecoverySoakEvent::foregroundReturnObserved()), Result::accepted());
  EXPECT_EQ(event(RecoverySoakEvent::recoveryStarted()), Result::accepted());
  EXPECT_EQ(stats(2'000'000, 60), Result::deferred(Deferral::mediaNotUsable));
  EXPECT_EQ(event(RecoverySoakEvent::recoveryUsableMediaRestored()), Result::accepted());
  // Accepted without another baselineRequired, so the baseline outlives the recovery.
  EXPECT_EQ(stats(3'000'000, 120), Result::accepted());
  EXPECT_EQ(recorder_.snapshot().episodes.successfulRecoveries, 1u);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatFinishIsOnceAndEverythingAfterwardsIsRefusedUncounted) {
  connect();
  const auto first = recorder_.finish(RecoverySoakSessionFinishReason::cleanStop(), token_, tick());
  ASSERT_EQ(first.kind, RecoverySoakSessionFinishResult::Kind::finalized);
  EXPECT_TRUE(first.artifact->integration.finalizedByStop);
  EXPECT_EQ(first.artifact->snapshot.termination, RecoverySoakTermination::clean);
  // Taken after finishing, so that the comparison below shows that the late calls left every
  // counter alone.
  const auto summary = recorder_.integrationSummary();
  EXPECT_EQ(stats(1'000'000, 1), Result::rejected(Rejection::alreadyFinalized));
  EXPECT_EQ(event(RecoverySoakEvent::crashDetected()), Result::rejected(Rejection::alreadyFinalized));
  EXPECT_EQ(recorder_.integrationSummary(), summary);
  // The second reason is ignored: asking for a crash still returns the artifact of the clean stop.
  const auto again = recorder_.finish(RecoverySoakSessionFinishReason::crash(), token_, tick());
  EXPECT_EQ(again.kind, RecoverySoakSessionFinishResult::Kind::alreadyFinalized);
  EXPECT_EQ(again.artifact, first.artifact);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatARefusedCleanStopStaysCleanAndCanBeRetried) {
  connect();
  ASSERT_EQ(event(RecoverySoakEvent::connectionAttemptFailed()).kind, Result::Kind::accumulatorRejected);
  // Connected runs finish; one still connecting does not.
  RecoverySoakSessionRecorder connecting(manifest_, RecoverySoakCaptureConfiguration::defaultConfiguration());
  // The fixture's token fits this second recorder because both come from the same manifest.
  ASSERT_EQ(connecting.recordEvent(RecoverySoakEvent::connectionAttemptStarted(), token_, tick()), Result::accepted());
  const auto refused = connecting.finish(RecoverySoakSessionFinishReason::cleanStop(), token_, tick());
  EXPECT_EQ(refused.kind, RecoverySoakSessionFinishResult::Kind::accumulatorRejected);
  // Set by the stop request itself, even though the accumulator refused to finish and there is no
  // artifact yet.
  EXPECT_TRUE(connecting.integrationSummary().finalizedByStop);
  // A refused finish leaves the recorder open, so the attempt can complete and the same stop then
  // succeeds.
  ASSERT_EQ(connecting.recordEvent(RecoverySoakEvent::connectionUsableMediaReady(), token_, tick()), Result::accepted());
  EXPECT_EQ(connecting.finish(RecoverySoakSessionFinishReason::cleanStop(), token_, tick()).kind,
            RecoverySoakSessionFinishResult::Kind::finalized);
}

TEST_F(RecoverySoakRecorderTest, VerifyThatAStaleTokenIsRefusedEverywhereAndSpoilsTheArtifact) {
  connect();
  RecoverySoakSessionToken stale = token_;
  // A later epoch is refused as well: the token has to be equal, not just recent.
  stale.lifecycleEpoch += 1;
  EXPECT_EQ(recorder_.recordStats(statsInput(manifest_, 1, 1), stale, tick()), Result::rejected(Rejection::staleGeneration));
  EXPECT_EQ(recorder_.recordEvent(RecoverySoakEvent::crashDetected(), stale, tick()),
            Result::rejected(Rejection::staleGeneration));
  const auto refused = recorder_.finish(RecoverySoakSessionFinishReason::cleanStop(), stale, tick());
  EXPECT_EQ(refused.kind, RecoverySoakSessionFinishResult::Kind::rejected);
  EXPECT_EQ(refused.rejection, Rejection::staleGeneration);
  const auto finished = recorder_.finish(RecoverySoakSessionFinishReason::cleanStop(), token_, tick());
  ASSERT_TRUE(finished.artifact);
  // One each for the report, the event and the finish made with the stale token. Such calls count
  // before finalization, while those after it do not, and they leave the artifact unfit for the
  // gate although the finish itself succeeds.
  EXPECT_EQ(finished.artifact->integration.rejectedCallbackCount, 3u);
  EXPECT_FALSE(finished.artifact->integration.validForGate());
}

}  // namespace
}  // namespace vesk::qualification
