/*
 * Checks the rules that choose between a bundled and a split input path. Separate static functions
 * decide whether to open the split path, whether to move input onto it, what to do when a path
 * fails, and which experiment variant a bucket gets. They take readiness flags, probe figures and
 * an epoch as arguments and keep nothing between calls, so each table row is independent. A
 * decision comes back as a value that holds its kind and payload, and the tests compare it whole.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "core/pad/input/InputTransportPolicy.h"

namespace vesk::input {
namespace {

using Decision = InputTransportPolicyDecision;
using Reason = InputTransportPolicyReason;
using Variant = InputTransportExperimentVariant;
using Probe = InputTransportProbeSnapshot;

// Comparisons with NaN are false, so a check made only of "over the limit" tests would let it
// pass; the NaN rows guard against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tests copy this and clear one flag, so that a changed decision can be traced to that flag.
InputTransportReadiness allReady() { return {true, true, true, true, true, true}; }

Probe probe(std::int64_t sent, std::int64_t received, double p50, double p95) { return {sent, received, p50, p95}; }

TEST(InputTransportPolicyTest, HealthThresholds) {
  struct Case {
    const char* name;
    Probe snapshot;
    bool healthy;
  };
  // The limits themselves pass: 30 probes, a p50 of 150 and a p95 of 250. For loss, 2 % passes and
  // 3 % does not. Impossible figures, such as more answers than probes or a p50 above the p95,
  // make the path unhealthy instead of being corrected.
  const Case cases[] = {
      {"at every limit", probe(30, 30, 150, 250), true},
      {"p95 over", probe(30, 30, 150, 250.1), false},
      {"p50 over", probe(30, 30, 150.1, 250), false},
      {"too few", probe(29, 29, 10, 20), false},
      {"loss 3 %", probe(100, 97, 10, 20), false},
      {"loss 2 %", probe(100, 98, 10, 20), true},
      {"more answers than probes", probe(30, 31, 10, 20), false},
      {"p50 above p95", probe(30, 30, 30, 20), false},
      {"negative p50", probe(30, 30, -1, 20), false},
      {"NaN", probe(30, 30, kNaN, 20), false},
      {"infinite", probe(30, 30, 10, std::numeric_limits<double>::infinity()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputTransportPolicy::isHealthy(c.snapshot), c.healthy);
  }
  // With no probes sent there is nothing to divide by, and the loss counts as total. Twelve
  // answers to ten probes would give −0.2, which is held at 0.
  EXPECT_DOUBLE_EQ(probe(0, 0, 0, 0).lossFraction(), 1.0);
  EXPECT_DOUBLE_EQ(probe(10, 12, 0, 0).lossFraction(), 0.0);
}

TEST(InputTransportPolicyTest, AdaptiveImprovementNeedsTwentyMillisecondsAndAQuarter) {
  struct Case {
    const char* name;
    Probe bundled, split;
    bool sufficient;
  };
  // The gain is taken between the p95 values, and both conditions have to hold. From 80 to 60 is
  // 20 ms and exactly a quarter, which is enough; from 100 to 80 is also 20 ms but only a fifth.
  // Both sides need 60 probes. The last row gains 540 ms and still fails, as the split path lost
  // 10 of 60 answers.
  const Case cases[] = {
      {"gain 20, 25 %", probe(60, 60, 40, 80), probe(60, 60, 30, 60), true},
      {"gain 19", probe(60, 60, 40, 100), probe(60, 60, 30, 81), false},
      {"gain 20, 20 %", probe(60, 60, 40, 100), probe(60, 60, 30, 80), false},
      {"split too few", probe(60, 60, 40, 80), probe(59, 59, 30, 60), false},
      {"bundled too few", probe(59, 59, 40, 80), probe(60, 60, 30, 60), false},
      // The bundled path's answers and loss are not looked at.
      {"bundled lossy", probe(60, 0, 40, 80), probe(60, 60, 30, 60), true},
      {"bundled p95 zero", probe(60, 60, 0, 0), probe(60, 60, 0, 0), false},
      {"bundled NaN", probe(60, 60, kNaN, 80), probe(60, 60, 30, 60), false},
      {"split unhealthy", probe(60, 60, 300, 600), probe(60, 50, 30, 60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputTransportPolicy::adaptiveImprovementIsSufficient(c.bundled, c.split), c.sufficient);
  }
}

TEST(InputTransportPolicyTest, EstablishmentDecisions) {
  auto notReady = allReady();
  notReady.splitReliableReady = false;
  auto unsupported = allReady();
  unsupported.remoteSupportsSplit = false;
  auto noBundle = allReady();
  noBundle.bundledReady = false;
  struct Case {
    const char* name;
    Variant variant;
    InputTransportReadiness readiness;
    Decision expected;
  };
  // The first row shows that a missing bundled path ends the session even when the variant is
  // bundled. The flag of establishSplit is true for the shadow variant and false for the other
  // two. Once everything is ready the answer is still to keep the bundled path: moving input over
  // is left to activationDecision.
  const Case cases[] = {
      {"no bundle", Variant::bundled, noBundle, Decision::terminateSession(Reason::bundledPathUnavailable)},
      {"bundled", Variant::bundled, allReady(), Decision::keepBundled(Reason::experimentDisabled)},
      {"unsupported", Variant::splitActive, unsupported, Decision::keepBundled(Reason::splitCapabilityUnavailable)},
      {"shadow connect", Variant::splitShadow, notReady, Decision::establishSplit(true)},
      {"active connect", Variant::splitActive, notReady, Decision::establishSplit(false)},
      {"adaptive connect", Variant::adaptive, notReady, Decision::establishSplit(false)},
      {"shadow ready", Variant::splitShadow, allReady(), Decision::keepBundled(Reason::shadowOnly)},
      {"active ready", Variant::splitActive, allReady(), Decision::keepBundled(Reason::activePathHealthy)},
      {"adaptive ready", Variant::adaptive, allReady(), Decision::keepBundled(Reason::activePathHealthy)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputTransportPolicy::establishmentDecision(c.variant, c.readiness), c.expected);
  }
}

TEST(InputTransportPolicyTest, ActivationDecisions) {
  // Enough for the 30 probes of the health check but short of the 60 that the adaptive comparison
  // asks for, so the same figures activate one variant and make the other wait.
  const Probe healthy45 = probe(45, 45, 20, 40);
  const Probe healthy60 = probe(60, 60, 20, 40);
  // Against healthy60 the p95 falls from 100 to 40, a gain of 60 ms or 60 %, which clears both
  // adaptive conditions.
  const Probe slowBundle = probe(60, 60, 50, 100);
  auto busy = allReady();
  busy.semanticInputIsQuiescent = false;
  auto connecting = allReady();
  connecting.splitFastReady = false;
  struct Case {
    const char* name;
    Variant variant;
    InputTransportReadiness readiness;
    std::optional<Probe> bundled, split;
    std::uint64_t epoch;
    Decision expected;
  };
  // Forty probes without an answer mean waiting for samples, while 30 answers out of 40 mean an
  // unhealthy path. The active variant moves over without a bundled probe; the adaptive one waits
  // for it. Epoch 0 is treated like input in flight, and any activation carries the epoch it was
  // given.
  const Case cases[] = {
      {"connecting", Variant::splitActive, connecting, {}, healthy60, 7,
       Decision::keepBundled(Reason::splitStillConnecting)},
      {"shadow", Variant::splitShadow, allReady(), {}, healthy60, 7, Decision::keepBundled(Reason::shadowOnly)},
      {"no split probe", Variant::splitActive, allReady(), {}, {}, 7,
       Decision::waitForSafeActivation(Reason::insufficientProbeSamples)},
      {"no answers", Variant::splitActive, allReady(), {}, probe(40, 0, 0, 0), 7,
       Decision::waitForSafeActivation(Reason::insufficientProbeSamples)},
      {"split unhealthy", Variant::splitActive, allReady(), {}, probe(40, 30, 20, 40), 7,
       Decision::keepBundled(Reason::splitPathUnhealthy)},
      {"adaptive 45 probes", Variant::adaptive, allReady(), slowBundle, healthy45, 7,
       Decision::waitForSafeActivation(Reason::insufficientProbeSamples)},
      {"active 45 probes", Variant::splitActive, allReady(), {}, healthy45, 7, Decision::activateSplit(7, true)},
      {"adaptive no bundle probe", Variant::adaptive, allReady(), {}, healthy60, 7,
       Decision::waitForSafeActivation(Reason::insufficientProbeSamples)},
      {"adaptive no gain", Variant::adaptive, allReady(), healthy60, healthy60, 7,
       Decision::keepBundled(Reason::adaptiveImprovementInsufficient)},
      {"adaptive gain", Variant::adaptive, allReady(), slowBundle, healthy60, 7, Decision::activateSplit(7, true)},
      {"input in flight", Variant::splitActive, busy, {}, healthy60, 7,
       Decision::waitForSafeActivation(Reason::semanticInputInFlight)},
      {"no epoch", Variant::splitActive, allReady(), {}, healthy60, 0,
       Decision::waitForSafeActivation(Reason::semanticInputInFlight)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputTransportPolicy::activationDecision(c.variant, c.readiness, c.bundled, c.split, c.epoch),
              c.expected);
  }
}

TEST(InputTransportPolicyTest, FailureFallsBackOnlyFromTheSplitPath) {
  auto noBundle = allReady();
  noBundle.bundledReady = false;
  // An epoch of 0 is raised to 1 for the fallback, while 12 in the next check goes through
  // unchanged.
  EXPECT_EQ(InputTransportPolicy::failureDecision(InputTransportPath::split, allReady(), 0),
            Decision::fallBackToBundled(1, true));
  EXPECT_EQ(InputTransportPolicy::failureDecision(InputTransportPath::split, allReady(), 12),
            Decision::fallBackToBundled(12, true));
  EXPECT_EQ(InputTransportPolicy::failureDecision(InputTransportPath::split, noBundle, 12),
            Decision::terminateSession(Reason::bundledPathUnavailable));
  // When the bundled path itself fails there is nothing to fall back to, so the session ends
  // although the readiness flags still call that path ready.
  EXPECT_EQ(InputTransportPolicy::failureDecision(InputTransportPath::bundled, allReady(), 12),
            Decision::terminateSession(Reason::bundledPathUnavailable));
}

TEST(InputTransportPolicyTest, DecisionsCompareOnlyTheirOwnPayload) {
  // Epoch and flag are equal here, so only the kind tells the two apart; the pair with shadowOnly
  // does the same for reasons.
  EXPECT_NE(Decision::activateSplit(3, true), Decision::fallBackToBundled(3, true));
  EXPECT_NE(Decision::activateSplit(3, true), Decision::activateSplit(4, true));
  EXPECT_NE(Decision::keepBundled(Reason::shadowOnly), Decision::waitForSafeActivation(Reason::shadowOnly));
  EXPECT_NE(Decision::establishSplit(true), Decision::establishSplit(false));
}

TEST(InputTransportExperimentAssignerTest, BucketsFallIntoShares) {
  struct Case {
    std::int64_t bucket, active, shadow;
    Variant expected;
  };
  // The active share covers the buckets from 0, and the shadow share follows it: with 100 and 200,
  // 99 is active, 100 to 299 are shadow and 300 is bundled. Buckets outside 0 to 999 are pulled to
  // the nearest end, so 5000 counts as 999 and −7 as 0. Negative shares count as none, and with
  // 900 and 300 the shadow share simply stops at 999.
  const Case cases[] = {
      {0, 100, 200, Variant::splitActive},     {99, 100, 200, Variant::splitActive},
      {100, 100, 200, Variant::splitShadow},   {299, 100, 200, Variant::splitShadow},
      {300, 100, 200, Variant::bundled},       {999, 100, 200, Variant::bundled},
      {899, 900, 300, Variant::splitActive},   {900, 900, 300, Variant::splitShadow},
      {999, 900, 300, Variant::splitShadow},   {5000, 900, 300, Variant::splitShadow},
      {-7, 0, 1, Variant::splitShadow},        {-7, -5, -5, Variant::bundled},
      {999, 1001, 0, Variant::splitActive},    {999, 1000, 0, Variant::splitActive},
      {0, 0, 0, Variant::bundled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bucket << " " << c.active << " " << c.shadow);
    EXPECT_EQ(InputTransportExperimentAssigner::variant(c.bucket, c.active, c.shadow), c.expected);
  }
}

TEST(InputTransportPolicyTest, RawValuesAndJSON) {
  // Going through the list of all variants means that one added there without a matching JSON name
  // is caught here.
  for (Variant variant : kAllInputTransportExperimentVariants) {
    SCOPED_TRACE(std::string(rawValue(variant)));
    EXPECT_EQ(nlohmann::json(variant).get<Variant>(), variant);
  }
  EXPECT_EQ(nlohmann::json(InputTransportPath::split), "split");
  EXPECT_THROW((void)nlohmann::json("Split").get<InputTransportPath>(), nlohmann::json::type_error);
  EXPECT_EQ(rawValue(Reason::adaptiveImprovementInsufficient), "adaptiveImprovementInsufficient");
  EXPECT_EQ(inputTransportPolicyReasonFromRaw("splitPathFailed"), Reason::splitPathFailed);
  EXPECT_EQ(inputTransportExperimentVariantFromRaw("shadow"), std::nullopt);
}

}  // namespace
}  // namespace vesk::input
