/*
 * Tests the value types that fusion decisions are built from, together with the stream profile.
 * The string-backed enumerations share one templated check, which pairs the declared cases with a
 * list of expected names by position. Tables cover the numeric edge cases of bit rates and profile
 * identifiers. The structs are tested mainly through equality: values are built, a field is
 * changed, and the comparison must notice it. No state is shared, so the tests can run in any
 * order.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/live/AdaptiveFusionDecision.h"
#include "core/media/live/AdaptiveFusionNetworkObservation.h"
#include "core/media/live/AdaptiveFusionSample.h"
#include "core/media/live/FusionFallbackReason.h"
#include "core/media/live/FusionMotionCodec.h"
#include "core/media/live/FusionRetinaFlowMode.h"
#include "core/media/live/FusionRoute.h"
#include "core/media/live/FusionSessionHealth.h"
#include "core/media/live/FusionThermalPressure.h"
#include "core/media/live/PositiveBitrate.h"
#include "core/media/live/RetinaFlowState.h"
#include "core/media/live/VideoStreamProfile.h"

namespace vesk::media {
namespace {

// Every case's raw value is its name, parsing it back gives the case, and the JSON string
// round-trips; the same word with a capital first letter is not a case.
template <StringEnum E>
void expectCaseNamesRoundTrip(std::initializer_list<const char*> names) {
  // Names and cases are paired by position, so the lists must agree in order as well as length.
  // The size check is an ASSERT because a longer name list would make `cases[index++]` read past
  // the end. It leaves only this helper, and the calling test goes on with its next enumeration.
  const auto cases = allCases<E>();
  ASSERT_EQ(cases.size(), names.size());
  std::size_t index = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const E value = cases[index++];
    EXPECT_EQ(rawValue(value), name);
    EXPECT_EQ(enumFromRawValue<E>(name), value);
    EXPECT_EQ(nlohmann::json(value), nlohmann::json(name));
    EXPECT_EQ(nlohmann::json(name).get<E>(), value);
    std::string capitalised(name);
    // `toupper` is defined only for EOF and values that fit an unsigned char, so a char, which may
    // be signed, is cast first.
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    EXPECT_EQ(enumFromRawValue<E>(capitalised), std::nullopt);
    EXPECT_THROW((void)nlohmann::json(capitalised).get<E>(), nlohmann::json::exception);
  }
  EXPECT_EQ(enumFromRawValue<E>(""), std::nullopt);
  // A number is not accepted in place of a name, not even 0, the index of the first case in the
  // list.
  EXPECT_THROW((void)nlohmann::json(0).get<E>(), nlohmann::json::exception);
}

// Adding, renaming or reordering a case in one of these enumerations fails here until the list is
// changed to match.
TEST(FusionEnumerationsTest, RawValuesAreTheCaseNamesInOrder) {
  expectCaseNamesRoundTrip<FusionMotionCodec>({"stockH264", "customH264", "hevc"});
  expectCaseNamesRoundTrip<FusionRetinaFlowMode>({"off", "shadow", "active"});
  expectCaseNamesRoundTrip<FusionThermalPressure>({"nominal", "fair", "serious", "critical"});
  expectCaseNamesRoundTrip<FusionSessionHealth>({"connected", "recovering", "degraded"});
  expectCaseNamesRoundTrip<FusionRoute>({"local", "direct", "relay", "unknown"});
  expectCaseNamesRoundTrip<FusionFallbackReason>({"featureDisabled", "peerUnsupported", "hardwareUnsupported",
                                                  "codecUnhealthy", "detailUnhealthy", "networkPressure",
                                                  "thermalPressure", "connectionRecovery", "invalidTelemetry",
                                                  "stabilizing"});
  expectCaseNamesRoundTrip<RetinaFlowState>({"motion", "settling", "detailRefinement"});
}

TEST(FusionEnumerationsTest, ThermalPressureParsingIsCaseSensitive) {
  EXPECT_EQ(enumFromRawValue<FusionThermalPressure>("serious"), FusionThermalPressure::serious);
  EXPECT_EQ(enumFromRawValue<FusionThermalPressure>("Serious"), std::nullopt);
  // The trailing space shows that input is matched whole, without trimming.
  EXPECT_EQ(enumFromRawValue<FusionThermalPressure>("serious "), std::nullopt);
}

TEST(FusionEnumerationsTest, SystemThermalStatesMapInOrderAndAboveThreeIsCritical) {
  EXPECT_EQ(fusionThermalPressureFromSystemState(0), FusionThermalPressure::nominal);
  EXPECT_EQ(fusionThermalPressureFromSystemState(1), FusionThermalPressure::fair);
  EXPECT_EQ(fusionThermalPressureFromSystemState(2), FusionThermalPressure::serious);
  EXPECT_EQ(fusionThermalPressureFromSystemState(3), FusionThermalPressure::critical);
  EXPECT_EQ(fusionThermalPressureFromSystemState(4), FusionThermalPressure::critical);
  // The largest 64-bit unsigned value has the same bits as -1 widened to 64 bits, yet it must be
  // critical while -1 is nominal. The sign therefore has to be judged before any conversion to
  // unsigned.
  EXPECT_EQ(fusionThermalPressureFromSystemState(std::numeric_limits<std::uint64_t>::max()),
            FusionThermalPressure::critical);
  // The platform hands its state over as an int: below 0 is no pressure, not a wrapped-round
  // critical.
  EXPECT_EQ(fusionThermalPressureFromSystemState(-1), FusionThermalPressure::nominal);
  EXPECT_EQ(fusionThermalPressureFromSystemState(std::numeric_limits<int>::min()), FusionThermalPressure::nominal);
  EXPECT_EQ(fusionThermalPressureFromSystemState(std::numeric_limits<int>::max()), FusionThermalPressure::critical);
}

// Verify that a set of reasons reads the same whatever its case order: sorted by name, joined
// with commas, nothing for an empty set.
TEST(FusionEnumerationsTest, SortedRawValuesTextListsTheNamesAlphabetically) {
  EXPECT_EQ(sortedRawValuesText(FusionFallbackReasons{}), "");
  EXPECT_EQ(sortedRawValuesText(FusionFallbackReasons{FusionFallbackReason::stabilizing}), "stabilizing");
  // The reasons are listed with thermalPressure first, so the expected text can only come from
  // sorting by name.
  EXPECT_EQ(sortedRawValuesText(FusionFallbackReasons{FusionFallbackReason::thermalPressure,
                                                      FusionFallbackReason::featureDisabled,
                                                      FusionFallbackReason::codecUnhealthy}),
            "codecUnhealthy,featureDisabled,thermalPressure");
}

// Verify that only a finite rate above 0 and below 2^63 becomes a number, truncated toward zero.
TEST(PositiveBitrateTest, OnlyAFiniteRateInsideTheRangeBecomesANumber) {
  // This is 2^63 - 1024, the closest double below 2^63, since doubles just under that power lie
  // 1024 apart. The largest 64-bit signed integer has no exact double and rounds up to 2^63, so an
  // upper bound has to exclude 2^63 itself.
  constexpr double kLargestBelowTwoTo63 = 9223372036854774784.0;
  const struct {
    const char* name;
    std::optional<double> value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {"infinite", std::numeric_limits<double>::infinity(), std::nullopt},
      {"negative infinite", -std::numeric_limits<double>::infinity(), std::nullopt},
      {"negative", -1.5, std::nullopt},
      {"negative zero", -0.0, std::nullopt},
      {"zero", 0.0, std::nullopt},
      {"a fraction of a bit", 0.5, 0},
      {"truncated, not rounded", 2'500'000.9, 2'500'000},
      {"largest below 2^63", kLargestBelowTwoTo63, 9223372036854774784},
      {"2^63", 9223372036854775808.0, std::nullopt},
  };
  // Two rows are easy to misread. A rate of 0.5 is above 0 and then truncates to 0, so a present
  // result does not mean at least one bit per second. Negative zero compares equal to 0, so it is
  // not above it and gives no number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(positiveIntFromOptionalDouble(c.value), c.expected);
  }
}

TEST(AdaptiveFusionNetworkObservationTest, AbsentAndPresentZeroDiffer) {
  AdaptiveFusionNetworkObservation absent;
  AdaptiveFusionNetworkObservation zero;
  // A measured 0.0 and a missing measurement are different facts, and the optional field keeps
  // them apart in comparisons.
  zero.roundTripTimeMilliseconds = 0.0;
  EXPECT_NE(absent, zero);
  EXPECT_EQ(absent, AdaptiveFusionNetworkObservation{});
  EXPECT_EQ(absent.route, FusionRoute::unknown);
}

TEST(AdaptiveFusionNetworkObservationTest, NaNIsNeverEqual) {
  AdaptiveFusionNetworkObservation observation{.route = FusionRoute::relay,
                                               .packetLossFraction = std::numeric_limits<double>::quiet_NaN()};
  // NaN is unequal to itself, and equality compares the loss as a double, so even the same object
  // differs from itself. Code that detects changes by comparing observations would see one each
  // time while a NaN is present.
  EXPECT_NE(observation, observation);
}

TEST(AdaptiveFusionSampleTest, FromObservationCopiesRouteAndNetworkValues) {
  const AdaptiveFusionNetworkObservation network{
      .route = FusionRoute::direct,
      .estimatedAvailableBitrateBps = 7'000'000,
      .roundTripTimeMilliseconds = 23.5,
      .packetLossFraction = 0.01,
      .jitterBufferMilliseconds = 40,
      .packetSendDelayMilliseconds = 2,
  };
  // The last three arguments are bare booleans, for custom H.264, HEVC and detail health in that
  // order. With only the middle one false, swapping HEVC with either neighbour would fail the
  // comparison.
  const auto sample = AdaptiveFusionSample::fromObservation(
      15'000'000, network, FusionSessionHealth::recovering, FusionThermalPressure::fair,
      RetinaFlowState::settling, true, false, true);
  const AdaptiveFusionSample expected{
      .monotonicMicros = 15'000'000,
      .route = FusionRoute::direct,
      .sessionHealth = FusionSessionHealth::recovering,
      .thermalPressure = FusionThermalPressure::fair,
      .estimatedAvailableBitrateBps = 7'000'000,
      .roundTripTimeMilliseconds = 23.5,
      .packetLossFraction = 0.01,
      .jitterBufferMilliseconds = 40,
      .packetSendDelayMilliseconds = 2,
      .customH264Healthy = true,
      .hevcHealthy = false,
      .detailHealthy = true,
      .contentState = RetinaFlowState::settling,
  };
  EXPECT_EQ(sample, expected);
  auto other = expected;
  // Going from 40 to absent in a single optional field must be enough to make two samples unequal.
  other.jitterBufferMilliseconds.reset();
  EXPECT_NE(sample, other);
}

TEST(AdaptiveFusionDecisionTest, ReasonsCompareAsSets) {
  // The two decisions receive the same reasons in opposite order, so equality must not depend on
  // insertion order. The extra reason added to the second one afterwards shows that membership
  // still counts.
  AdaptiveFusionDecision first;
  first.fallbackReasons.insert(FusionFallbackReason::thermalPressure);
  first.fallbackReasons.insert(FusionFallbackReason::featureDisabled);
  AdaptiveFusionDecision second;
  second.fallbackReasons.insert(FusionFallbackReason::featureDisabled);
  second.fallbackReasons.insert(FusionFallbackReason::thermalPressure);
  EXPECT_EQ(first, second);
  second.fallbackReasons.insert(FusionFallbackReason::stabilizing);
  EXPECT_NE(first, second);
}

TEST(AdaptiveFusionDecisionTest, RetinaFlowDerivedFlagsFollowTheMode) {
  AdaptiveFusionDecision decision;
  EXPECT_FALSE(decision.usesRetinaFlow());
  EXPECT_FALSE(decision.appliesRetinaFlow());
  // Shadow is the mode that separates the two flags: the flow is in use but its result is not
  // applied. In the default mode both are false, and in active mode both are true.
  decision.retinaFlowMode = FusionRetinaFlowMode::shadow;
  EXPECT_TRUE(decision.usesRetinaFlow());
  EXPECT_FALSE(decision.appliesRetinaFlow());
  decision.retinaFlowMode = FusionRetinaFlowMode::active;
  EXPECT_TRUE(decision.usesRetinaFlow());
  EXPECT_TRUE(decision.appliesRetinaFlow());
}

TEST(VideoStreamProfileTest, RawValuesJsonAndUnknownIdentifiers) {
  const std::pair<VideoStreamProfile, std::int64_t> table[] = {
      {VideoStreamProfile::balanced, 1},
      {VideoStreamProfile::retina, 2},
      {VideoStreamProfile::lowLatency, 3},
      {VideoStreamProfile::nativeExperimental, 4},
  };
  for (const auto& [profile, raw] : table) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(rawValue(profile), raw);
    EXPECT_EQ(videoStreamProfileFromRawValue(raw), profile);
    EXPECT_EQ(nlohmann::json(profile).dump(), std::to_string(raw));
    EXPECT_EQ(nlohmann::json(raw).get<VideoStreamProfile>(), profile);
  }
  // The long numbers guard against wrapping. 18446744073709551617 is 2^64 + 1, which would wrap to
  // 1, a valid identifier; it exceeds 64 bits, so the parser stores it as a floating-point number,
  // and that is refused. 18446744073709551615 still fits an unsigned integer and is refused for
  // being above 4 before any signed conversion. 2.0 is refused because it parses as floating
  // point, although its value is whole.
  for (const char* text : {"0", "5", "-1", "18446744073709551617", "18446744073709551615", "2.0", "\"retina\""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)nlohmann::json::parse(text).get<VideoStreamProfile>(), nlohmann::json::exception);
  }
  // 0 and 5 are the nearest neighbours of the valid range 1 to 4, so an off-by-one at either end
  // shows here.
  EXPECT_EQ(videoStreamProfileFromRawValue(0), std::nullopt);
  EXPECT_EQ(videoStreamProfileFromRawValue(5), std::nullopt);
}

}  // namespace
}  // namespace vesk::media
