/*
 * Checks how the adaptive fusion policy turns a series of network, thermal and health samples into
 * a video profile, codec, retina flow mode and bitrate limits. Tests build a policy, feed it
 * samples through decide, and look at both the returned decision and the state the policy keeps
 * between calls. That state makes the order of samples matter: a new policy starts constrained,
 * upgrades wait until healthy samples span kInterval, and trouble throws the wait away. Time comes
 * from the samples themselves, so waits of many seconds run without sleeping.
 */
#include "core/media/quality/AdaptiveFusionPolicy.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

using Reason = FusionFallbackReason;
using Reasons = FusionFallbackReasons;
using Mode = FusionRetinaFlowMode;

// Samples carry microseconds, so this is a wait of 15 seconds. The limit is inclusive: kInterval -
// 1 is still too short and exactly kInterval is enough.
constexpr std::uint64_t kInterval = 15'000'000;
// Starting at 1,000 seconds keeps a remembered timestamp distinct from zero.
constexpr std::uint64_t kT0 = 1'000'000'000;
// NaN compares false with any number, so a plain range check can let it through. The policy has to
// reject or replace it on purpose.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With both confirmation counts at 1, one mildly bad sample already counts as pressure. Tests of
// the counting itself pass 2 or 3.
AdaptiveFusionPolicy makePolicy(FusionFeatures enabled = FusionFeatures::all,
                                FusionMotionCodec codec = FusionMotionCodec::stockH264,
                                Mode requested = Mode::active, std::int64_t sendDelayConfirmations = 1,
                                std::int64_t estimateConfirmations = 1, FusionFeatures hardware = FusionFeatures::all) {
  // The second set is what the peer supports. It stays full here, so the test of a missing peer
  // calls the constructor directly. The last argument gives video 0.8 of the estimated bitrate
  // once the policy is unconstrained.
  return AdaptiveFusionPolicy(enabled, FusionFeatures::all, hardware, codec, requested, kInterval,
                              sendDelayConfirmations, estimateConfirmations, 0.8);
}

// A healthy sample: direct route, 20 Mbps, 30 ms, no loss, content still, detail healthy.
AdaptiveFusionSample healthy(std::uint64_t t) {
  // The measurements sit clear of the limits in TroubleThresholds: loss 0 against 0.02, round trip
  // 30 against 150, jitter 10 against 35, send delay 1 against 5, and 20 Mbps against a minimum of
  // 8 Mbps. A test that changes one field can therefore tie the result to that field.
  return AdaptiveFusionSample{.monotonicMicros = t,
                              .route = FusionRoute::direct,
                              .sessionHealth = FusionSessionHealth::connected,
                              .thermalPressure = FusionThermalPressure::nominal,
                              .estimatedAvailableBitrateBps = 20'000'000,
                              .roundTripTimeMilliseconds = 30,
                              .packetLossFraction = 0,
                              .jitterBufferMilliseconds = 10,
                              .packetSendDelayMilliseconds = 1,
                              .customH264Healthy = true,
                              .hevcHealthy = true,
                              .detailHealthy = true,
                              .contentState = RetinaFlowState::detailRefinement};
}

// The edit must take the sample by reference, as the lambdas here do with auto&. One that took it
// by value would compile and change nothing, leaving a healthy sample.
template <class Edit>
AdaptiveFusionSample healthyWith(std::uint64_t t, Edit edit) {
  auto sample = healthy(t);
  edit(sample);
  return sample;
}

TEST(AdaptiveFusionPolicyTest, CreationClampsShareAndConfirmations) {
  struct Case {
    double share;
    double stored;
  };
  // 1.5 comes down to 0.8 and 0.1 comes up to 0.25, while 0.5 lies between the limits and is kept.
  // NaN cannot be ordered against either limit, so it needs its own answer, which is 0.8.
  for (const auto& c : std::vector<Case>{{1.5, 0.8}, {0.1, 0.25}, {kNaN, 0.8}, {0.5, 0.5}}) {
    SCOPED_TRACE(c.share);
    // The counts 0 and 7 are both out of range. They are stored as 1 and 3, so at least one mild
    // sample is needed and three are enough.
    const AdaptiveFusionPolicy policy(FusionFeatures::all, FusionFeatures::all, FusionFeatures::all,
                                      FusionMotionCodec::stockH264, Mode::active, kInterval, 0, 7, c.share);
    EXPECT_EQ(policy.availableBitrateHeadroomShare(), c.stored);
    EXPECT_EQ(policy.mildPacketSendDelayConfirmationSamples(), 1);
    EXPECT_EQ(policy.mildAvailableBitrateConfirmationSamples(), 3);
    // No sample has arrived yet, so the policy begins on the cautious side and has to earn its
    // upgrades.
    EXPECT_TRUE(policy.isConstrained());
  }
}

TEST(AdaptiveFusionPolicyTest, WorkedExample) {
  auto policy = makePolicy();
  // The first sample only starts the healthy stretch, with no time elapsed. Retina flow may
  // already run in shadow, but detail gets nothing and the total is held to 10,000,000 of the
  // estimated 20,000,000.
  auto decision = policy.decide(healthy(kT0));
  EXPECT_EQ(decision.videoProfile, VideoStreamProfile::lowLatency);
  EXPECT_EQ(decision.motionCodec, FusionMotionCodec::stockH264);
  EXPECT_TRUE(decision.fastLaneEnabled);
  EXPECT_EQ(decision.retinaFlowMode, Mode::shadow);
  EXPECT_FALSE(decision.detailEnabled);
  EXPECT_EQ(decision.detailMaximumBitrateBps, 0);
  EXPECT_EQ(decision.maximumTotalBitrateBps, 10'000'000);
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::stabilizing});

  decision = policy.decide(healthy(kT0 + kInterval - 1));
  EXPECT_EQ(decision.videoProfile, VideoStreamProfile::lowLatency) << "one microsecond short";

  // Detail is at its cap of 2,000,000, because 15% of 20,000,000 would be 3,000,000. Video gets
  // 0.8 * 20,000,000 = 16,000,000, and the two add up to the total of 18,000,000.
  decision = policy.decide(healthy(kT0 + kInterval));
  EXPECT_EQ(decision.videoProfile, VideoStreamProfile::retina);
  EXPECT_EQ(decision.retinaFlowMode, Mode::active);
  EXPECT_TRUE(decision.detailEnabled);
  EXPECT_EQ(decision.detailMaximumBitrateBps, 2'000'000);
  EXPECT_EQ(decision.maximumTotalBitrateBps, 18'000'000);
  EXPECT_EQ(decision.fallbackReasons, Reasons{});

  // 7,000,000 is below the 8,000,000 limit, and with a confirmation count of 1 this single sample
  // constrains the policy again. The marks of the experimental upgrades must go too, or the
  // upgrades could return without a new wait.
  decision = policy.decide(healthyWith(kT0 + kInterval + 1, [](auto& s) { s.estimatedAvailableBitrateBps = 7'000'000; }));
  EXPECT_TRUE(policy.isConstrained());
  EXPECT_TRUE(policy.experimentalHealthySinceMicros().empty());
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::networkPressure});
  EXPECT_EQ(decision.retinaFlowMode, Mode::shadow);
  EXPECT_EQ(decision.videoProfile, VideoStreamProfile::lowLatency);

  // The wait starts over from the first healthy sample after the trouble.
  const std::uint64_t restart = kT0 + 20'000'000;
  EXPECT_EQ(policy.decide(healthy(restart)).videoProfile, VideoStreamProfile::lowLatency);
  EXPECT_EQ(policy.decide(healthy(restart + kInterval - 1)).videoProfile, VideoStreamProfile::lowLatency);
  EXPECT_EQ(policy.decide(healthy(restart + kInterval)).retinaFlowMode, Mode::active);
}

TEST(AdaptiveFusionPolicyTest, TelemetryValidity) {
  struct Case {
    const char* name;
    AdaptiveFusionSample sample;
    bool valid;
  };
  // Route, estimate, round trip and loss must be known. Jitter and send delay may be missing, but
  // a value that is present must still be a usable number. Loss is a fraction with 1 included, so
  // 1 passes and 1.01 fails, while an estimate of 0 is refused.
  const std::vector<Case> cases = {
      {"healthy", healthy(0), true},
      {"unknown route", healthyWith(0, [](auto& s) { s.route = FusionRoute::unknown; }), false},
      {"no estimate", healthyWith(0, [](auto& s) { s.estimatedAvailableBitrateBps.reset(); }), false},
      {"estimate 0", healthyWith(0, [](auto& s) { s.estimatedAvailableBitrateBps = 0; }), false},
      {"no rtt", healthyWith(0, [](auto& s) { s.roundTripTimeMilliseconds.reset(); }), false},
      {"NaN rtt", healthyWith(0, [](auto& s) { s.roundTripTimeMilliseconds = kNaN; }), false},
      {"negative rtt", healthyWith(0, [](auto& s) { s.roundTripTimeMilliseconds = -1; }), false},
      {"no loss", healthyWith(0, [](auto& s) { s.packetLossFraction.reset(); }), false},
      {"loss above 1", healthyWith(0, [](auto& s) { s.packetLossFraction = 1.01; }), false},
      {"loss 1", healthyWith(0, [](auto& s) { s.packetLossFraction = 1; }), true},
      {"no jitter", healthyWith(0, [](auto& s) { s.jitterBufferMilliseconds.reset(); }), true},
      {"NaN jitter", healthyWith(0, [](auto& s) { s.jitterBufferMilliseconds = kNaN; }), false},
      {"no send delay", healthyWith(0, [](auto& s) { s.packetSendDelayMilliseconds.reset(); }), true},
      {"negative send delay", healthyWith(0, [](auto& s) { s.packetSendDelayMilliseconds = -2; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasValidTelemetry(c.sample), c.valid);
  }
}

// Loss, round trip, jitter and send delay are trouble at the limit itself, while the estimate is
// trouble only below its limit: 8,000,000 passes and 7,999,999 does not. Send delay has a mild
// limit of 5 and a severe one of 20, which look alike here because one confirmation is enough.
TEST(AdaptiveFusionPolicyTest, TroubleThresholds) {
  struct Case {
    const char* name;
    AdaptiveFusionSample sample;
    Reasons troubleReasons;  // empty: no trouble
  };
  const Reasons pressure{Reason::networkPressure};
  // An unknown route gives two reasons, since it is both invalid telemetry and a network problem.
  // Degraded and recovering sessions share one reason, as do serious and critical temperature,
  // while fair temperature is tolerated.
  const std::vector<Case> cases = {
      {"loss 0.02", healthyWith(0, [](auto& s) { s.packetLossFraction = 0.02; }), pressure},
      {"loss 0.0199", healthyWith(0, [](auto& s) { s.packetLossFraction = 0.0199; }), {}},
      {"rtt 150", healthyWith(0, [](auto& s) { s.roundTripTimeMilliseconds = 150; }), pressure},
      {"rtt 149.9", healthyWith(0, [](auto& s) { s.roundTripTimeMilliseconds = 149.9; }), {}},
      {"jitter 35", healthyWith(0, [](auto& s) { s.jitterBufferMilliseconds = 35; }), pressure},
      {"estimate 8,000,000", healthyWith(0, [](auto& s) { s.estimatedAvailableBitrateBps = 8'000'000; }), {}},
      {"estimate 7,999,999", healthyWith(0, [](auto& s) { s.estimatedAvailableBitrateBps = 7'999'999; }), pressure},
      {"send delay 20", healthyWith(0, [](auto& s) { s.packetSendDelayMilliseconds = 20; }), pressure},
      {"send delay 5", healthyWith(0, [](auto& s) { s.packetSendDelayMilliseconds = 5; }), pressure},
      {"send delay 4.9", healthyWith(0, [](auto& s) { s.packetSendDelayMilliseconds = 4.9; }), {}},
      {"unknown route",
       healthyWith(0, [](auto& s) { s.route = FusionRoute::unknown; }),
       {Reason::networkPressure, Reason::invalidTelemetry}},
      {"degraded session",
       healthyWith(0, [](auto& s) { s.sessionHealth = FusionSessionHealth::degraded; }),
       {Reason::connectionRecovery}},
      {"recovering session",
       healthyWith(0, [](auto& s) { s.sessionHealth = FusionSessionHealth::recovering; }),
       {Reason::connectionRecovery}},
      {"fair temperature", healthyWith(0, [](auto& s) { s.thermalPressure = FusionThermalPressure::fair; }), {}},
      {"serious temperature",
       healthyWith(0, [](auto& s) { s.thermalPressure = FusionThermalPressure::serious; }),
       {Reason::thermalPressure}},
      {"critical temperature",
       healthyWith(0, [](auto& s) { s.thermalPressure = FusionThermalPressure::critical; }),
       {Reason::thermalPressure}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A policy that has just become unconstrained, with every upgrade on.
    auto policy = makePolicy();
    // Two healthy samples one interval apart are enough. The policy measures the time between them
    // and does not need a steady flow in between.
    policy.decide(healthy(kT0));
    ASSERT_EQ(policy.decide(healthy(kT0 + kInterval)).retinaFlowMode, Mode::active);

    // The samples in the table carry time 0. Without a later time the policy would see its clock
    // run backwards and report invalidTelemetry for rows that expect no trouble.
    auto sample = c.sample;
    sample.monotonicMicros = kT0 + kInterval + 1;
    const auto decision = policy.decide(sample);
    const bool trouble = !c.troubleReasons.empty();
    EXPECT_EQ(policy.isConstrained(), trouble);
    // A sample without trouble leaves the upgrade marks in place, so the map is empty exactly in
    // the trouble rows.
    EXPECT_EQ(policy.experimentalHealthySinceMicros().empty(), trouble);
    EXPECT_EQ(decision.retinaFlowMode, trouble ? Mode::shadow : Mode::active);
    // The whole set is compared, so an extra reason fails the row just as a missing one does.
    EXPECT_EQ(decision.fallbackReasons, c.troubleReasons);
    EXPECT_TRUE(decision.fastLaneEnabled) << "the fast lane depends only on availability";
  }
}

TEST(AdaptiveFusionPolicyTest, BackwardsTimeIsInvalidTelemetry) {
  auto policy = makePolicy();
  policy.decide(healthy(kT0));
  policy.decide(healthy(kT0 + kInterval));
  ASSERT_FALSE(policy.isConstrained());
  // The measurements are healthy and only the time is wrong, by one microsecond. That alone is
  // enough to constrain the policy, and networkPressure is not reported with it.
  const auto decision = policy.decide(healthy(kT0 + kInterval - 1));
  EXPECT_TRUE(policy.isConstrained());
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::invalidTelemetry});
  // The policy remembers the backwards time, not the highest one seen. If it kept the highest, a
  // clock that had been set back would make later samples invalid until it caught up.
  EXPECT_EQ(policy.lastTimestampMicros(), kT0 + kInterval - 1);
  // The next sample is compared with the backwards time and starts a new healthy stretch.
  policy.decide(healthy(kT0 + kInterval));
  EXPECT_EQ(policy.healthySinceMicros(), kT0 + kInterval);
}

TEST(AdaptiveFusionPolicyTest, MildPressureNeedsItsConfirmations) {
  // Both counts are 2, so one mild sample is forgiven and the second in a row is pressure. The low
  // estimate and the mild send delay are counted in separate runs.
  auto policy = makePolicy(FusionFeatures::all, FusionMotionCodec::stockH264, Mode::active, 2, 2);
  auto lowEstimate = [](std::uint64_t t) {
    return healthyWith(t, [](auto& s) { s.estimatedAvailableBitrateBps = 7'999'999; });
  };
  auto mildDelay = [](std::uint64_t t) { return healthyWith(t, [](auto& s) { s.packetSendDelayMilliseconds = 5; }); };
  auto noDelay = [](std::uint64_t t) { return healthyWith(t, [](auto& s) { s.packetSendDelayMilliseconds.reset(); }); };

  // Looks for one reason with contains, because a policy that is still constrained can report
  // stabilizing as well.
  EXPECT_FALSE(policy.decide(lowEstimate(1)).fallbackReasons.contains(Reason::networkPressure));
  EXPECT_TRUE(policy.decide(lowEstimate(2)).fallbackReasons.contains(Reason::networkPressure));
  EXPECT_EQ(policy.consecutiveMildAvailableBitratePressureSamples(), 2) << "the run stops at the confirmation count";

  // This sample has a healthy estimate, so the estimate run falls from 2 to 0 while the delay run
  // goes to 1. The runs are not added together: a low estimate followed by a mild delay does not
  // make two confirmations.
  EXPECT_FALSE(policy.decide(mildDelay(3)).fallbackReasons.contains(Reason::networkPressure));
  EXPECT_EQ(policy.consecutiveMildAvailableBitratePressureSamples(), 0);
  // A missing send delay resets its run.
  EXPECT_FALSE(policy.decide(noDelay(4)).fallbackReasons.contains(Reason::networkPressure));
  EXPECT_EQ(policy.consecutiveMildPacketSendDelayPressureSamples(), 0);
  // The delay run is 1 at time 5 and 2 at time 6. Had the missing value at time 4 been skipped
  // without a reset, the run from time 3 would have reached 2 here already.
  EXPECT_FALSE(policy.decide(mildDelay(5)).fallbackReasons.contains(Reason::networkPressure));
  EXPECT_TRUE(policy.decide(mildDelay(6)).fallbackReasons.contains(Reason::networkPressure));

  // Severe delay is pressure at once and clears both runs.
  auto fresh = makePolicy(FusionFeatures::all, FusionMotionCodec::stockH264, Mode::active, 3, 3);
  // With counts of 3, one low estimate is far from confirmed. The 20 ms delay that follows needs
  // no run at all.
  fresh.decide(lowEstimate(1));
  EXPECT_TRUE(fresh.decide(healthyWith(2, [](auto& s) { s.packetSendDelayMilliseconds = 20; }))
                  .fallbackReasons.contains(Reason::networkPressure));
  EXPECT_EQ(fresh.consecutiveMildAvailableBitratePressureSamples(), 0);
}

TEST(AdaptiveFusionPolicyTest, AvailabilityReportsTheFirstMissingLevel) {
  // Removing detail leaves retina flow available. The decision therefore names the missing feature
  // and also reports stabilizing for the upgrade that is still waiting.
  auto withoutDetail = makePolicy(FusionFeatures::all - FusionFeatures::detail);
  auto decision = withoutDetail.decide(healthy(kT0));
  EXPECT_EQ(decision.fallbackReasons, (Reasons{Reason::featureDisabled, Reason::stabilizing}));
  EXPECT_EQ(decision.detailMaximumBitrateBps, 0);

  // The enabled and peer sets are full, so what retinaFusionV1 leaves out can only be blamed on
  // the hardware.
  auto noDetailHardware = makePolicy(FusionFeatures::all, FusionMotionCodec::stockH264, Mode::active, 1, 1,
                                     FusionFeatures::retinaFusionV1);
  decision = noDetailHardware.decide(healthy(kT0));
  EXPECT_EQ(decision.fallbackReasons, (Reasons{Reason::hardwareUnsupported, Reason::stabilizing}));

  // The peer and hardware sets are both empty, yet only the peer is reported. The peer is looked
  // at before the hardware, and the first gap ends the search.
  auto peerless = AdaptiveFusionPolicy(FusionFeatures::all, FusionFeatures{}, FusionFeatures{},
                                       FusionMotionCodec::stockH264, Mode::active, kInterval, 1, 1, 0.8);
  decision = peerless.decide(healthy(kT0));
  EXPECT_FALSE(decision.fastLaneEnabled);
  EXPECT_EQ(decision.retinaFlowMode, Mode::off);
  // No stabilizing reason appears, even on a first sample, because waiting would not make anything
  // available.
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::peerUnsupported});

  // The released set holds only the fast lane.
  auto released = makePolicy(FusionFeatures::releaseSubset(FusionFeatures::all));
  decision = released.decide(healthy(kT0));
  EXPECT_TRUE(decision.fastLaneEnabled);
  EXPECT_EQ(decision.retinaFlowMode, Mode::off);
  // The policy is just as new as the others, but with retina flow off there is no wait to report,
  // only the disabled feature.
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::featureDisabled});
}

TEST(AdaptiveFusionPolicyTest, RequestedRetinaFlowModes) {
  auto shadow = makePolicy(FusionFeatures::all, FusionMotionCodec::stockH264, Mode::shadow);
  EXPECT_EQ(shadow.decide(healthy(kT0)).retinaFlowMode, Mode::shadow);
  // The full interval has passed and the mode is still shadow. Healthy time raises an active
  // request, not a shadow one.
  EXPECT_EQ(shadow.decide(healthy(kT0 + kInterval)).retinaFlowMode, Mode::shadow);
  // A mark times the step up to active, so a shadow request does not get one.
  EXPECT_FALSE(shadow.experimentalHealthySinceMicros().contains(AdaptiveFusionPolicy::ExperimentalUpgrade::retinaFlow));

  auto off = makePolicy(FusionFeatures::all, FusionMotionCodec::stockH264, Mode::off);
  EXPECT_EQ(off.decide(healthy(kT0)).retinaFlowMode, Mode::off);

  // Constrained and under pressure, an active request still runs in shadow.
  auto active = makePolicy();
  EXPECT_EQ(active.decide(healthyWith(kT0, [](auto& s) { s.packetLossFraction = 0.5; })).retinaFlowMode, Mode::shadow);
}

TEST(AdaptiveFusionPolicyTest, ExperimentalCodecWaitsForHealthAndStability) {
  // The sample's hevcHealthy flag is already true at the start, so time is what holds hevc back.
  // Stock H.264 carries the stream meanwhile.
  auto policy = makePolicy(FusionFeatures::all, FusionMotionCodec::hevc);
  auto decision = policy.decide(healthy(kT0));
  EXPECT_EQ(decision.motionCodec, FusionMotionCodec::stockH264);
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::stabilizing});
  EXPECT_EQ(policy.decide(healthy(kT0 + kInterval)).motionCodec, FusionMotionCodec::hevc);

  // An unhealthy codec drops its mark; once healthy again it waits a full interval.
  decision = policy.decide(healthyWith(kT0 + kInterval + 1, [](auto& s) { s.hevcHealthy = false; }));
  EXPECT_EQ(decision.motionCodec, FusionMotionCodec::stockH264);
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::codecUnhealthy});
  EXPECT_FALSE(policy.isConstrained()) << "an unhealthy codec is not trouble for the session";
  EXPECT_EQ(policy.decide(healthy(kT0 + kInterval + 2)).motionCodec, FusionMotionCodec::stockH264);
  // The new mark was set at kT0 + kInterval + 2, so hevc returns one interval after that. The time
  // it earned before the fault does not count.
  EXPECT_EQ(policy.decide(healthy(kT0 + 2 * kInterval + 2)).motionCodec, FusionMotionCodec::hevc);

  // The requested codec is healthy but disabled, so stock H.264 stands in for it and the decision
  // says why.
  auto custom = makePolicy(FusionFeatures::all - FusionFeatures::customH264, FusionMotionCodec::customH264);
  decision = custom.decide(healthy(kT0));
  EXPECT_EQ(decision.motionCodec, FusionMotionCodec::stockH264);
  EXPECT_TRUE(decision.fallbackReasons.contains(Reason::featureDisabled));
}

TEST(AdaptiveFusionPolicyTest, DetailBitrateFollowsContentAndHealth) {
  auto policy = makePolicy();
  policy.decide(healthy(kT0));
  // The interval is complete, so moving content is what holds detail back. This is normal
  // operation, and so no fallback reason is given.
  auto decision = policy.decide(healthyWith(kT0 + kInterval, [](auto& s) { s.contentState = RetinaFlowState::motion; }));
  EXPECT_EQ(decision.detailMaximumBitrateBps, 0) << "detail only while the picture is still";
  EXPECT_FALSE(decision.detailEnabled);
  EXPECT_EQ(decision.fallbackReasons, Reasons{});

  // The content is still again and the wait is done, so the 0 comes from detailHealthy alone.
  // Unlike motion, this is reported as a reason.
  decision = policy.decide(healthyWith(kT0 + kInterval + 1, [](auto& s) { s.detailHealthy = false; }));
  EXPECT_EQ(decision.detailMaximumBitrateBps, 0);
  EXPECT_EQ(decision.fallbackReasons, Reasons{Reason::detailUnhealthy});
}

TEST(AdaptiveFusionPolicyTest, BitratesWithoutOrWithTinyEstimates) {
  auto policy = makePolicy();
  // Without an estimate there is nothing to take a share of, so the total falls back to a fixed
  // 8,000,000.
  auto decision = policy.decide(healthyWith(kT0, [](auto& s) { s.estimatedAvailableBitrateBps.reset(); }));
  EXPECT_EQ(decision.maximumTotalBitrateBps, 8'000'000);
  EXPECT_EQ(decision.detailMaximumBitrateBps, 0);

  // A share of 100 bps would be next to nothing, so the total is lifted to a floor of 100,000.
  decision = policy.decide(healthyWith(kT0 + 1, [](auto& s) { s.estimatedAvailableBitrateBps = 100; }));
  EXPECT_EQ(decision.maximumTotalBitrateBps, 100'000);

  // This function needs only a sample, not a policy. 10,000,000 gives 1,500,000, which is 15%, and
  // a negative estimate gives 0. The largest 64-bit estimate must end at the 2,000,000 cap, so
  // working out the share must not overflow.
  EXPECT_EQ(AdaptiveFusionPolicy::detailMaximumBitrate(healthyWith(0, [](auto& s) { s.estimatedAvailableBitrateBps = 10'000'000; })),
            1'500'000);
  EXPECT_EQ(AdaptiveFusionPolicy::detailMaximumBitrate(healthyWith(0, [](auto& s) { s.estimatedAvailableBitrateBps = -1; })), 0);
  EXPECT_EQ(AdaptiveFusionPolicy::detailMaximumBitrate(
                healthyWith(0, [](auto& s) { s.estimatedAvailableBitrateBps = std::numeric_limits<std::int64_t>::max(); })),
            2'000'000);

  // Unconstrained, the video share is capped at the overall maximum.
  auto unconstrained = makePolicy(FusionFeatures::fastLane);
  auto rich = [](std::uint64_t t) { return healthyWith(t, [](auto& s) { s.estimatedAvailableBitrateBps = 100'000'000; }); };
  unconstrained.decide(rich(kT0));
  // 0.8 * 100,000,000 would be 80,000,000, which is cut to 28,000,000. With just the fast lane
  // enabled, no detail bitrate is added on top.
  EXPECT_EQ(unconstrained.decide(rich(kT0 + kInterval)).maximumTotalBitrateBps, 28'000'000);
}

TEST(AdaptiveFusionPolicyTest, ReconfigureStartsOverButKeepsTheTuning) {
  auto policy = AdaptiveFusionPolicy(FusionFeatures::all, FusionFeatures::all, FusionFeatures::all,
                                     FusionMotionCodec::stockH264, Mode::active, kInterval, 2, 3, 0.5);
  // Health is built up first, so that reconfigure has a finished wait and a remembered time to
  // clear.
  policy.decide(healthy(kT0));
  policy.decide(healthy(kT0 + kInterval));
  ASSERT_FALSE(policy.isConstrained());
  // The interval, the counts 2 and 3 and the share 0.5 are not passed here, so they must survive
  // from construction.
  policy.reconfigure(FusionFeatures::fastLane, FusionFeatures::all, FusionFeatures::all, FusionMotionCodec::hevc,
                     Mode::shadow);
  const auto fresh = AdaptiveFusionPolicy(FusionFeatures::fastLane, FusionFeatures::all, FusionFeatures::all,
                                          FusionMotionCodec::hevc, Mode::shadow, kInterval, 2, 3, 0.5);
  // The fresh policy has seen no samples, so the old healthy stretch must be gone as well. If it
  // were kept, the new settings could skip their wait.
  EXPECT_EQ(policy, fresh);
}

}  // namespace
}  // namespace vesk::media
