/*
 * Exercises how conditions, OS versions, run manifests and capture settings are validated, how
 * enum cases and UUIDs map to text, and how manifests pass through JSON. Most tests are tables: a
 * lambda bends a fresh, valid spec or JSON copy, and the result is compared with one expected
 * error or with success. Cases that break two rules at once pin which one is reported first. The
 * JSON tests distinguish shape errors, identified by a key path, from rule errors, identified by
 * an enum value, and pin the order in which decoding meets them.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/qualification/RecoverySoakCaptureConfiguration.h"
#include "core/qualification/RecoverySoakRunManifest.h"
#include "core/qualification/tests/SoakTestSupport.h"

namespace vesk::qualification {
namespace {

using testing::ConditionSpec;
using testing::ManifestSpec;
using E = RecoverySoakManifestError;

// Verify that a condition reports the first broken rule, in the fixed order.
TEST(RecoverySoakConditionTest, ReportsFirstBrokenRuleInOrder) {
  // `bend` breaks an otherwise valid spec, so an error can come only from what the lambda changed.
  // An empty `expected` means that `make()` must succeed.
  struct Case {
    const char* name;
    std::function<void(ConditionSpec&)> bend;
    std::optional<E> expected;
  };
  // Accepted width and height run from 1 to 16'384 inclusive, so the table tests both ends and the
  // values just outside them. Reordering the checks behind `make()` breaks the cases with two
  // faults, even if each rule on its own still works.
  const std::vector<Case> cases = {
      {"valid", [](ConditionSpec&) {}, std::nullopt},
      {"width 16384 passes", [](ConditionSpec& c) { c.frameWidth = 16'384; c.frameHeight = 16'384; }, std::nullopt},
      {"width 1 passes", [](ConditionSpec& c) { c.frameWidth = 1; c.frameHeight = 1; }, std::nullopt},
      {"width 0", [](ConditionSpec& c) { c.frameWidth = 0; }, E::invalidVideoDimensions},
      {"width 16385", [](ConditionSpec& c) { c.frameWidth = 16'385; }, E::invalidVideoDimensions},
      {"height 0", [](ConditionSpec& c) { c.frameHeight = 0; }, E::invalidVideoDimensions},
      {"height max u32", [](ConditionSpec& c) { c.frameHeight = 0xffff'ffff; }, E::invalidVideoDimensions},
      {"generation 0", [](ConditionSpec& c) { c.configurationGeneration = 0; }, E::invalidConfigurationGeneration},
      {"dimensions before generation",
       [](ConditionSpec& c) {
         // Both values are invalid, yet only the dimension error may surface, which places that
         // check ahead of the generation check.
         c.frameWidth = 0;
         c.configurationGeneration = 0;
       },
       E::invalidVideoDimensions},
      {"custom codec without flag", [](ConditionSpec& c) { c.codec = RecoverySoakCodec::customVideoToolboxH264; },
       E::inconsistentCodecFlag},
      {"flag without custom codec", [](ConditionSpec& c) { c.featureFlags.customCodecEnabled = true; },
       E::inconsistentCodecFlag},
      {"custom codec with flag",
       [](ConditionSpec& c) {
         // The codec and its flag must agree in both directions. The two cases above set one
         // without the other and fail; setting both passes.
         c.codec = RecoverySoakCodec::customVideoToolboxH264;
         c.featureFlags.customCodecEnabled = true;
       },
       std::nullopt},
      {"udpBlocked on turnUDP",
       [](ConditionSpec& c) {
         // This scenario is tied to the route: turnUDP is refused here, while turnTLS in the next
         // case is accepted.
         c.scenario = RecoverySoakScenario::udpBlocked;
         c.route = RecoverySoakRoute::turnUDP;
       },
       E::inconsistentScenarioRoute},
      {"udpBlocked on turnTLS",
       [](ConditionSpec& c) {
         c.scenario = RecoverySoakScenario::udpBlocked;
         c.route = RecoverySoakRoute::turnTLS;
       },
       std::nullopt},
      {"codec before route",
       [](ConditionSpec& c) {
         // The route stays at the spec's default, which also conflicts with udpBlocked, so this
         // condition breaks two rules. The codec flag mismatch has to win.
         c.scenario = RecoverySoakScenario::udpBlocked;
         c.featureFlags.customCodecEnabled = true;
       },
       E::inconsistentCodecFlag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew in each pass so that one case's changes can't leak into the next.
    ConditionSpec spec;
    c.bend(spec);
    const auto condition = spec.make();
    if (c.expected) {
      // ASSERT rather than EXPECT, because `error()` on the next line has a meaning only when the
      // result failed. A failure here ends the whole test, so the remaining cases don't run.
      ASSERT_FALSE(condition.ok());
      EXPECT_EQ(condition.error(), *c.expected);
    } else {
      EXPECT_TRUE(condition.ok());
    }
  }
}

// Only a zero major version is refused; 1.0.0 shows that zero is fine for minor and patch.
TEST(RecoverySoakOSVersionTest, MajorZeroIsInvalid) {
  EXPECT_EQ(RecoverySoakOSVersion::make(RecoverySoakPlatform::macOS, 0, 1, 1).error(), E::invalidOSVersion);
  EXPECT_TRUE(RecoverySoakOSVersion::make(RecoverySoakPlatform::iPadOS, 1, 0, 0).ok());
}

// Verify that a manifest reports the first broken rule, in the fixed order, and that each rule
// lets its valid counterpart through.
TEST(RecoverySoakRunManifestTest, ReportsFirstBrokenRuleInOrder) {
  // Same scheme as the condition table, one level up: `bend` may alter the manifest's own fields
  // or the condition nested in it.
  struct Case {
    const char* name;
    std::function<void(ManifestSpec&)> bend;
    std::optional<E> expected;
  };
  // 39 + 1 = 40 characters, a length the revision rule accepts, so only the capital letter can
  // cause the rejection. The lambda below captures this string by reference, which works because
  // it outlives the table.
  const std::string upper40 = std::string(39, 'a') + "A";
  // A revision hash may have 40 or 64 lower-case hex digits, whereas a pseudonym of 40 is refused.
  // That is why the same 40-character text appears as a failure for one field while its length is
  // fine for the other.
  const std::vector<Case> cases = {
      {"valid", [](ManifestSpec&) {}, std::nullopt},
      {"zero run id", [](ManifestSpec& m) { m.runID = UUID(); }, E::invalidRunID},
      {"zero nonce", [](ManifestSpec& m) { m.runNonce = 0; }, E::invalidRunNonce},
      {"zero nonce and build number",
       [](ManifestSpec& m) {
         // The build number is zero too, but the nonce is checked earlier and decides the error.
         m.runNonce = 0;
         m.buildNumber = 0;
       },
       E::invalidRunNonce},
      {"zero epoch", [](ManifestSpec& m) { m.lifecycleEpoch = 0; }, E::invalidLifecycleEpoch},
      {"zero build", [](ManifestSpec& m) { m.buildNumber = 0; }, E::invalidBuildNumber},
      {"upper-case revision", [&](ManifestSpec& m) { m.sourceRevisionHash = upper40; }, E::invalidSourceRevisionHash},
      {"41-character revision", [](ManifestSpec& m) { m.sourceRevisionHash = std::string(41, 'a'); },
       E::invalidSourceRevisionHash},
      {"non-hex revision", [](ManifestSpec& m) { m.sourceRevisionHash = std::string(39, 'a') + "g"; },
       E::invalidSourceRevisionHash},
      {"64-character revision", [](ManifestSpec& m) { m.sourceRevisionHash = std::string(64, '9'); }, std::nullopt},
      {"40-character pseudonym", [](ManifestSpec& m) { m.devicePseudonym = std::string(40, 'a'); },
       E::invalidDevicePseudonym},
      {"upper-case pseudonym", [](ManifestSpec& m) { m.devicePseudonym = std::string(64, 'F'); },
       E::invalidDevicePseudonym},
      {"revision before pseudonym",
       [](ManifestSpec& m) {
         // An empty string fails both format rules, so this case shows purely which field is
         // checked first.
         m.sourceRevisionHash = "";
         m.devicePseudonym = "";
       },
       E::invalidSourceRevisionHash},
      {"host on iPadOS",
       [](ManifestSpec& m) { m.os = RecoverySoakOSVersion::make(RecoverySoakPlatform::iPadOS, 17, 0, 0).value(); },
       E::inconsistentEndpointPlatform},
      {"pad on macOS",
       [](ManifestSpec& m) {
         // The OS is set explicitly to create the mismatch. The next case changes only the
         // endpoint and must pass, so it relies on the spec supplying an OS that suits a pad.
         m.endpoint = RecoverySoakEndpoint::pad;
         m.os = RecoverySoakOSVersion::make(RecoverySoakPlatform::macOS, 14, 0, 0).value();
         m.condition.featureFlags.retinaFlowMode = RecoverySoakRetinaFlowMode::off;
       },
       E::inconsistentEndpointPlatform},
      {"pad on iPadOS", [](ManifestSpec& m) { m.endpoint = RecoverySoakEndpoint::pad; }, std::nullopt},
      {"steady with campaign tier", [](ManifestSpec& m) { m.gateTier = RecoverySoakGateTier::recoveryCampaign; },
       E::inconsistentGateScope},
      {"steady eight hours", [](ManifestSpec& m) { m.gateTier = RecoverySoakGateTier::eightHours; }, std::nullopt},
      {"network transition with two hours",
       [](ManifestSpec& m) { m.condition.scenario = RecoverySoakScenario::networkTransition; },
       E::inconsistentGateScope},
      {"network transition with campaign tier",
       [](ManifestSpec& m) {
         // The scenario limits the gate tier. A network transition needs recoveryCampaign and
         // fails with the default two hours, while the steady cases above show the reverse: eight
         // hours passes and recoveryCampaign fails.
         m.condition.scenario = RecoverySoakScenario::networkTransition;
         m.gateTier = RecoverySoakGateTier::recoveryCampaign;
       },
       std::nullopt},
      {"platform before scope",
       [](ManifestSpec& m) {
         // A host on iPadOS and a steady run with a campaign tier are both wrong; the platform
         // error is reported because that check runs first.
         m.os = RecoverySoakOSVersion::make(RecoverySoakPlatform::iPadOS, 17, 0, 0).value();
         m.gateTier = RecoverySoakGateTier::recoveryCampaign;
       },
       E::inconsistentEndpointPlatform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestSpec spec;
    c.bend(spec);
    const auto manifest = spec.make();
    if (c.expected) {
      ASSERT_FALSE(manifest.ok());
      EXPECT_EQ(manifest.error(), *c.expected);
    } else {
      // Must stop on failure, since the next line dereferences the result.
      ASSERT_TRUE(manifest.ok());
      EXPECT_EQ(manifest->schemaVersion(), 1);
    }
  }
}

// Verify that a candidate pins the condition: retina native, stock codec, fast lane only, and the
// RetinaFlow mode of its endpoint; `unspecified` pins nothing.
TEST(RecoverySoakRunManifestTest, CandidatePinsTheCondition) {
  using Mode = RecoverySoakRetinaFlowMode;
  using C = RecoverySoakCandidate;
  // No error code per row: an invalid combination must always give inconsistentCandidateCondition,
  // which the loop checks.
  struct Case {
    const char* name;
    C candidate;
    RecoverySoakEndpoint endpoint;
    std::function<void(ConditionSpec&)> bend;
    bool valid;
  };
  // Builds a `bend` function for one mode. The inner lambda captures `m` by value because the
  // parameter is gone once the outer call returns.
  const auto mode = [](Mode m) { return [m](ConditionSpec& c) { c.featureFlags.retinaFlowMode = m; }; };
  // The required mode depends on both candidate and endpoint: c2Active wants active on the host,
  // baseline wants shadow there, and both want off on the pad. The remaining rows change one
  // pinned setting at a time from a valid baseline.
  const std::vector<Case> cases = {
      {"c2 host active", C::c2Active, RecoverySoakEndpoint::host, mode(Mode::active), true},
      {"c2 host shadow", C::c2Active, RecoverySoakEndpoint::host, mode(Mode::shadow), false},
      {"c2 pad off", C::c2Active, RecoverySoakEndpoint::pad, mode(Mode::off), true},
      {"c2 pad active", C::c2Active, RecoverySoakEndpoint::pad, mode(Mode::active), false},
      {"baseline host shadow", C::baseline, RecoverySoakEndpoint::host, mode(Mode::shadow), true},
      {"baseline host active", C::baseline, RecoverySoakEndpoint::host, mode(Mode::active), false},
      {"baseline pad off", C::baseline, RecoverySoakEndpoint::pad, mode(Mode::off), true},
      {"baseline stock1080p", C::baseline, RecoverySoakEndpoint::host,
       [](ConditionSpec& c) { c.profile = RecoverySoakVideoProfile::stock1080p; }, false},
      {"baseline without fast lane", C::baseline, RecoverySoakEndpoint::host,
       [](ConditionSpec& c) { c.featureFlags.fastLaneEnabled = false; }, false},
      {"baseline with detail fusion", C::baseline, RecoverySoakEndpoint::host,
       [](ConditionSpec& c) { c.featureFlags.detailFusionEnabled = true; }, false},
      {"baseline with custom codec", C::baseline, RecoverySoakEndpoint::host,
       [](ConditionSpec& c) {
         // Codec and flag change together so that the condition itself stays valid. With only one
         // of them changed, inconsistentCodecFlag would be the error and the candidate rule would
         // not be tested.
         c.codec = RecoverySoakCodec::customVideoToolboxH264;
         c.featureFlags.customCodecEnabled = true;
       },
       false},
      {"baseline free route and thermal", C::baseline, RecoverySoakEndpoint::host,
       [](ConditionSpec& c) {
         // Route, thermal state and frame size are not pinned, so a baseline run may vary them.
         c.route = RecoverySoakRoute::turnTLS;
         c.thermalState = RecoverySoakThermalState::serious;
         c.frameWidth = 640;
       },
       true},
      {"unspecified accepts anything", C::unspecified, RecoverySoakEndpoint::pad,
       [](ConditionSpec& c) {
         c.profile = RecoverySoakVideoProfile::stock1080p;
         c.codec = RecoverySoakCodec::customVideoToolboxH264;
         // Positional initialization follows the declaration order of the flags, so reordering
         // those fields changes this case. The custom codec flag has to end up true to match the
         // codec above, because unspecified lifts the candidate's pins but not the condition's own
         // rules.
         c.featureFlags = {false, Mode::active, true, true};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestSpec spec;
    spec.candidate = c.candidate;
    spec.endpoint = c.endpoint;
    c.bend(spec.condition);
    const auto manifest = spec.make();
    EXPECT_EQ(manifest.ok(), c.valid);
    // The EXPECT above doesn't stop the loop, so this guard keeps `error()` from being read when a
    // case that should fail succeeds.
    if (!c.valid && !manifest.ok()) {
      EXPECT_EQ(manifest.error(), E::inconsistentCandidateCondition);
    }
  }
}

TEST(RecoverySoakCaptureConfigurationTest, AcceptsOnlyItsRanges) {
  // `retained` is signed so that -1 reaches the range check as a negative number instead of
  // wrapping to a huge count.
  struct Case {
    std::uint64_t warmup;
    std::ptrdiff_t retained;
    bool valid;
  };
  // Warmup is in microseconds and may run from 0 to 7'200'000'000, which is two hours and needs
  // more than 32 bits; one microsecond more is refused. The retained count must lie between 1 and
  // 4'096.
  const std::vector<Case> cases = {
      {0, 1, true},          {7'200'000'000, 4'096, true}, {7'200'000'001, 1'024, false},
      {300'000'000, 0, false}, {300'000'000, 4'097, false}, {300'000'000, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.warmup << " / " << c.retained);
    const auto configuration = RecoverySoakCaptureConfiguration::make(c.warmup, c.retained);
    EXPECT_EQ(configuration.ok(), c.valid);
    if (!configuration.ok()) {
      EXPECT_EQ(configuration.error(), RecoverySoakPolicyError::invalidCaptureConfiguration);
    }
  }
  // The default warmup of 300'000'000 microseconds is five minutes, and both defaults lie inside
  // the ranges tested above.
  const auto standard = RecoverySoakCaptureConfiguration::defaultConfiguration();
  EXPECT_EQ(standard.memoryWarmupMicros(), 300'000'000u);
  EXPECT_EQ(standard.maximumRetainedRecoveryDurations(), 1'024);
}

// Raw strings are what the JSON carries, so changing one breaks the reading of existing documents.
// Lookup is exact: the C++ spelling of c2Active, a different letter case and a mere prefix all
// give nullopt.
TEST(RecoverySoakVocabularyTest, RawValuesAreCaseNamesExceptC2Active) {
  EXPECT_EQ(rawValue(RecoverySoakCandidate::c2Active), "c2-active");
  EXPECT_EQ(fromRawValue<RecoverySoakCandidate>("c2-active"), RecoverySoakCandidate::c2Active);
  EXPECT_EQ(fromRawValue<RecoverySoakCandidate>("c2Active"), std::nullopt);
  EXPECT_EQ(fromRawValue<RecoverySoakRoute>("turnTLS"), RecoverySoakRoute::turnTLS);
  EXPECT_EQ(fromRawValue<RecoverySoakRoute>("TURNTLS"), std::nullopt);
  EXPECT_EQ(fromRawValue<RecoverySoakGateFailure>("memorySlopeAboveThreshold"),
            RecoverySoakGateFailure::memorySlopeAboveThreshold);
  EXPECT_EQ(fromRawValue<RecoverySoakGateFailure>("memorySlope"), std::nullopt);
  // Every case survives the round trip through its raw string.
  for (std::size_t i = 0; i < kRecoverySoakCaseCount<RecoverySoakGateFailure>; ++i) {
    // The cast relies on the enumerators running from zero without gaps up to the case count.
    const auto failure = static_cast<RecoverySoakGateFailure>(i);
    EXPECT_EQ(fromRawValue<RecoverySoakGateFailure>(rawValue(failure)), failure);
  }
}

TEST(UUIDTest, ParsesEitherCaseAndWritesLowerCase) {
  const auto id = UUID::parse("3F2A1190-5B01-4C2D-8E77-1042AA00000A");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->lowercaseString(), "3f2a1190-5b01-4c2d-8e77-1042aa00000a");
  EXPECT_EQ(UUID::parse(id->lowercaseString()), id);
  EXPECT_TRUE(UUID::parse("00000000-0000-0000-0000-000000000000")->isZero());
  // One digit short in the last group. The next input has the full 36 characters but no dashes,
  // and the last has a valid layout with a non-hex digit, so length, layout and digits are each
  // tested alone.
  EXPECT_FALSE(UUID::parse("3f2a1190-5b01-4c2d-8e77-1042aa00000").has_value());
  EXPECT_FALSE(UUID::parse("3f2a11905b014c2d8e771042aa00000a0000").has_value());
  EXPECT_FALSE(UUID::parse("3f2a1190-5b01-4c2d-8e77-1042aa00000g").has_value());
}

// Gives each test a valid baseline manifest and its JSON form. GoogleTest constructs a new fixture
// for every test, so tests may damage `json_` freely.
class RecoverySoakManifestJSONTest : public ::testing::Test {
 protected:
  RecoverySoakManifestJSONTest() {
    ManifestSpec spec;
    spec.candidate = RecoverySoakCandidate::baseline;
    // The value is 2^64 - 16. A double has 53 bits of precision and would round it to 2^64, and a
    // signed 64-bit integer can't hold it, so only an unsigned path preserves it.
    spec.condition.configurationGeneration = 0xffff'ffff'ffff'fff0;  // exposes a lossy number path
    manifest_ = spec.build();
    json_ = *manifest_;
  }

  // Returns the rule behind a failed decode. EXPECT is used because ASSERT needs a function
  // returning void. If the error is of the other kind, `std::get` throws and the test fails.
  static E ruleError(const runtime::Result<RecoverySoakRunManifest, RecoverySoakDecodeError>& result) {
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(std::holds_alternative<E>(result.error()));
    return std::get<E>(result.error());
  }
  // Counterpart of `ruleError` for shape errors. It returns the dotted key path, such as
  // "osVersion.major", which tells where decoding stopped.
  static std::string shapeErrorPath(const runtime::Result<RecoverySoakRunManifest, RecoverySoakDecodeError>& result) {
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(std::holds_alternative<RecoverySoakJSONError>(result.error()));
    return std::get<RecoverySoakJSONError>(result.error()).path;
  }

  // Optional so that it can be filled in the constructor body, once the spec has been adjusted.
  std::optional<RecoverySoakRunManifest> manifest_;
  nlohmann::json json_;
};

TEST_F(RecoverySoakManifestJSONTest, WritesEveryKeyAndReadsItBack) {
  EXPECT_EQ(json_["schemaVersion"], 1);
  EXPECT_EQ(json_["runID"], manifest_->runID().lowercaseString());
  EXPECT_EQ(json_["candidate"], "baseline");
  EXPECT_EQ(json_["endpoint"], "host");
  EXPECT_EQ(json_["gateTier"], "twoHours");
  EXPECT_EQ(json_["osVersion"], (nlohmann::json{{"platform", "macOS"}, {"major", 14}, {"minor", 5}, {"patch", 0}}));
  EXPECT_EQ(json_["condition"]["configurationGeneration"].get<std::uint64_t>(), 0xffff'ffff'ffff'fff0u);
  EXPECT_EQ(json_["condition"]["featureFlags"]["retinaFlowMode"], "shadow");
  // Catches top-level keys added or dropped without a matching change here; the checks above would
  // not notice an extra one.
  EXPECT_EQ(json_.size(), 12u);

  // Through text as a file would carry it.
  const auto decoded = RecoverySoakRunManifest::decode(nlohmann::json::parse(json_.dump()));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, *manifest_);
}

TEST_F(RecoverySoakManifestJSONTest, CandidateMayBeAbsentOrNull) {
  // A missing key and an explicit null both read as unspecified, so documents without a candidate
  // still decode.
  json_.erase("candidate");
  auto decoded = RecoverySoakRunManifest::decode(json_);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->candidate(), RecoverySoakCandidate::unspecified);
  json_["candidate"] = nullptr;
  decoded = RecoverySoakRunManifest::decode(json_);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->candidate(), RecoverySoakCandidate::unspecified);
  // An unknown string is an error and doesn't fall back to unspecified; the raw value is
  // "c2-active".
  json_["candidate"] = "c2Active";
  EXPECT_EQ(shapeErrorPath(RecoverySoakRunManifest::decode(json_)), "candidate");
}

TEST_F(RecoverySoakManifestJSONTest, SchemaVersionIsCheckedBeforeAnythingElse) {
  // Four faults at once: a wrong version, a zero nonce, a missing object and an endpoint of the
  // wrong type. Only the version may be reported, so a document with another schema is never
  // judged by this one's keys.
  json_["schemaVersion"] = 2;
  json_["runNonce"] = 0;
  json_.erase("condition");
  json_["endpoint"] = 7;
  EXPECT_EQ(ruleError(RecoverySoakRunManifest::decode(json_)), E::unsupportedSchemaVersion);
}

// Verify that shape failures come before rules, that nested values report their own rules as they
// are read, and that the manifest's own rules run last.
TEST_F(RecoverySoakManifestJSONTest, DecodingFollowsFieldOrder) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> bend;
    std::variant<std::string, E> expected;  // shape error path (empty: decodes), or rule
  };
  // Text that isn't a UUID is a shape error at runID, but the all-zero UUID parses and fails only
  // the manifest's rule. Likewise a major version of 70'000 is refused as a shape error, while 0
  // is readable and breaks the OS version rule.
  const std::vector<Case> cases = {
      {"missing schema version", [](nlohmann::json& j) { j.erase("schemaVersion"); }, std::string("schemaVersion")},
      {"negative nonce", [](nlohmann::json& j) { j["runNonce"] = -1; }, std::string("runNonce")},
      {"fractional nonce", [](nlohmann::json& j) { j["runNonce"] = 1.5; }, std::string("runNonce")},
      {"nonce as text", [](nlohmann::json& j) { j["runNonce"] = "1"; }, std::string("runNonce")},
      {"bad run id text", [](nlohmann::json& j) { j["runID"] = "not-a-uuid"; }, std::string("runID")},
      {"zero run id", [](nlohmann::json& j) { j["runID"] = "00000000-0000-0000-0000-000000000000"; },
       E::invalidRunID},
      {"upper-case run id", [](nlohmann::json& j) { j["runID"] = "3F2A1190-5B01-4C2D-8E77-1042AA000001"; },
       std::string()},
      {"major 70000", [](nlohmann::json& j) { j["osVersion"]["major"] = 70'000; }, std::string("osVersion.major")},
      {"os major 0 before later shape error",
       [](nlohmann::json& j) {
         // The OS version is checked as soon as it is read, so its rule error comes before the
         // missing pseudonym is noticed.
         j["osVersion"]["major"] = 0;
         j.erase("devicePseudonym");
       },
       E::invalidOSVersion},
      {"shape before manifest rule",
       [](nlohmann::json& j) {
         // The nonce rule belongs to the manifest and waits until all keys are read, so the
         // missing gateTier is reported first even though the nonce is already wrong.
         j["runNonce"] = 0;
         j.erase("gateTier");
       },
       std::string("gateTier")},
      {"condition rule before gate tier shape",
       [](nlohmann::json& j) {
         // The condition is read and validated before gateTier, so its rule error hides the
         // unknown tier string.
         j["condition"]["frameWidth"] = 0;
         j["gateTier"] = "forever";
       },
       E::invalidVideoDimensions},
      {"nested flag shape",
       [](nlohmann::json& j) { j["condition"]["featureFlags"]["fastLaneEnabled"] = 1; },
       std::string("condition.featureFlags.fastLaneEnabled")},
      {"unknown thermal state", [](nlohmann::json& j) { j["condition"]["thermalState"] = "hot"; },
       std::string("condition.thermalState")},
      {"manifest rules after all keys", [](nlohmann::json& j) { j["buildNumber"] = 0; }, E::invalidBuildNumber},
      {"candidate rule", [](nlohmann::json& j) { j["condition"]["featureFlags"]["retinaFlowMode"] = "active"; },
       E::inconsistentCandidateCondition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that changes don't pile up in the fixture's JSON.
    nlohmann::json json = json_;
    c.bend(json);
    const auto decoded = RecoverySoakRunManifest::decode(json);
    // `path` is null when a rule is expected and stays in scope for the later branches. That gives
    // three outcomes: an empty path means success, a non-empty path a shape error, and null a rule
    // error.
    if (const auto* path = std::get_if<std::string>(&c.expected); path && path->empty()) {
      EXPECT_TRUE(decoded.ok());
    } else if (path) {
      EXPECT_EQ(shapeErrorPath(decoded), *path);
    } else {
      EXPECT_EQ(ruleError(decoded), std::get<E>(c.expected));
    }
  }
  // When the root isn't an object there is no key to name, so the error's path is empty. This
  // differs from the empty string in the table, which stands for a successful decode.
  EXPECT_EQ(std::get<RecoverySoakJSONError>(RecoverySoakRunManifest::decode(nlohmann::json::array()).error()).path,
            "");
}

TEST(RecoverySoakConditionJSONTest, DecodesAndChecksStandalone) {
  const RecoverySoakCondition condition = ConditionSpec{}.build();
  nlohmann::json json = condition;
  const auto decoded = RecoverySoakCondition::decode(json);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, condition);
  // Only the scenario changes and the encoded route stays, so the pair no longer fits. Decoding a
  // condition by itself must apply the same rules as `make()`, without a surrounding manifest.
  json["scenario"] = "udpBlocked";
  EXPECT_EQ(std::get<E>(RecoverySoakCondition::decode(json).error()), E::inconsistentScenarioRoute);
  nlohmann::json os = testing::osVersion(RecoverySoakEndpoint::pad);
  // The rest of the OS object stays valid, so the zero major version alone causes the rule error.
  os["major"] = 0;
  EXPECT_EQ(std::get<E>(RecoverySoakOSVersion::decode(os).error()), E::invalidOSVersion);
}

}  // namespace
}  // namespace vesk::qualification
