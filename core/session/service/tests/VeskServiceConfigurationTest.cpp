#include "core/session/service/VeskServiceConfiguration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vesk::session {
namespace {

using Kind = DecodingError::Kind;
using Configuration = VeskServiceConfiguration;

runtime::Result<Configuration, DecodingError> decode(const std::string& text) {
  return Configuration::decodeText(text);
}

// Verify the defaults of a minimal document.
TEST(VeskServiceConfigurationTest, MinimalDocumentTakesDefaults) {
  const auto configuration = decode(R"({"protocolMajor": 1, "minimumBuild": 40})");
  ASSERT_TRUE(configuration.ok());
  Configuration expected;
  expected.protocolMajor = 1;
  expected.minimumPadBuild = 40;
  expected.minimumHostBuild = 40;
  EXPECT_EQ(*configuration, expected);
  EXPECT_EQ(configuration->protocolMinor, 0u);
  EXPECT_EQ(configuration->environment, "unknown");
  EXPECT_EQ(configuration->padUpdateURL, std::nullopt);
  EXPECT_EQ(configuration->sessionsEnabled, std::nullopt);
  EXPECT_EQ(configuration->retinaFusion, std::nullopt);
  EXPECT_EQ(configuration->updates, std::nullopt);
}

// Verify a full document decodes every member.
TEST(VeskServiceConfigurationTest, FullDocumentDecodesEveryMember) {
  const auto configuration = decode(R"({
    "protocolMajor": 1, "protocolMinor": 20, "minimumPadBuild": 31, "minimumHostBuild": 32,
    "padUpdateURL": "https://apps.apple.com/app/id1", "hostUpdateURL": "https://download.vesk.app/host/latest",
    "environment": "production", "sessionsEnabled": false,
    "retinaFusion": {"fastLaneEnabled": true, "detailEnabled": true, "unknown": true},
    "updates": {"host": {"recommendedBuild": 120, "scheduledMinimumBuild": 110, "requiredAfter": 1800000000},
                "pad": null},
    "somethingNew": [1, 2, 3]})");
  ASSERT_TRUE(configuration.ok()) << configuration.error().description;
  EXPECT_EQ(configuration->protocolMinor, 20u);
  EXPECT_EQ(configuration->minimumPadBuild, 31);
  EXPECT_EQ(configuration->minimumHostBuild, 32);
  EXPECT_EQ(configuration->padUpdateURL, "https://apps.apple.com/app/id1");
  EXPECT_EQ(configuration->hostUpdateURL, "https://download.vesk.app/host/latest");
  EXPECT_EQ(configuration->environment, "production");
  EXPECT_EQ(configuration->sessionsEnabled, false);
  Configuration::RetinaFusion fusion;
  fusion.fastLaneEnabled = true;
  fusion.detailEnabled = true;
  EXPECT_EQ(configuration->retinaFusion, fusion);
  EXPECT_EQ(configuration->updates, (VeskUpdateRollouts{std::nullopt, VeskUpdateRollout{120, 110, 1800000000}}));
}

struct Failing {
  const char* name;
  std::string json;
  Kind kind;
  const char* key;
  const char* description;  // checked when not null
};

// Verify each strict member's failures: kind, key and text.
TEST(VeskServiceConfigurationTest, StrictMembersFailTheDocument) {
  const std::string required = "A platform minimum build is required";
  const std::string positive = "A platform minimum build must be positive";
  const std::string origin = "The update URL must use an official HTTPS origin";
  const std::vector<Failing> cases = {
      {"no protocol major", R"({"minimumBuild": 40})", Kind::keyNotFound, "protocolMajor", nullptr},
      {"null protocol major", R"({"protocolMajor": null, "minimumBuild": 40})", Kind::valueNotFound, "protocolMajor",
       nullptr},
      {"negative protocol major", R"({"protocolMajor": -1, "minimumBuild": 40})", Kind::dataCorrupted,
       "protocolMajor", nullptr},
      {"protocol major past 32 bits", R"({"protocolMajor": 4294967296, "minimumBuild": 40})", Kind::dataCorrupted,
       "protocolMajor", nullptr},
      {"protocol major as text", R"({"protocolMajor": "1", "minimumBuild": 40})", Kind::typeMismatch,
       "protocolMajor", nullptr},
      {"no minimum at all", R"({"protocolMajor": 1})", Kind::keyNotFound, "minimumPadBuild", required.c_str()},
      {"host minimum missing", R"({"protocolMajor": 1, "minimumPadBuild": 3})", Kind::keyNotFound,
       "minimumHostBuild", required.c_str()},
      {"own zero is not replaced by the fallback", R"({"protocolMajor": 1, "minimumBuild": 40, "minimumPadBuild": 0})",
       Kind::dataCorrupted, "minimumPadBuild", positive.c_str()},
      {"inherited zero", R"({"protocolMajor": 1, "minimumBuild": 0})", Kind::dataCorrupted, "minimumPadBuild",
       positive.c_str()},
      {"negative host minimum", R"({"protocolMajor": 1, "minimumBuild": 4, "minimumHostBuild": -3})",
       Kind::dataCorrupted, "minimumHostBuild", positive.c_str()},
      {"shared minimum as text", R"({"protocolMajor": 1, "minimumBuild": "40", "minimumPadBuild": 1,
        "minimumHostBuild": 1})", Kind::typeMismatch, "minimumBuild", nullptr},
      {"platform minimum as text", R"({"protocolMajor": 1, "minimumBuild": 40, "minimumHostBuild": "4"})",
       Kind::typeMismatch, "minimumHostBuild", nullptr},
      {"fractional minimum", R"({"protocolMajor": 1, "minimumBuild": 40.5})", Kind::dataCorrupted, "minimumBuild",
       nullptr},
      {"update URL not a string", R"({"protocolMajor": 1, "minimumBuild": 4, "padUpdateURL": 5})",
       Kind::typeMismatch, "padUpdateURL", nullptr},
      {"update URL off origin", R"({"protocolMajor": 1, "minimumBuild": 4, "hostUpdateURL": "https://evil.example/"})",
       Kind::dataCorrupted, "hostUpdateURL", origin.c_str()},
      {"pad URL examined before host URL",
       R"({"protocolMajor": 1, "minimumBuild": 4, "hostUpdateURL": "http://vesk.app", "padUpdateURL": "ftp://vesk.app"})",
       Kind::dataCorrupted, "padUpdateURL", origin.c_str()},
      {"document not an object", R"([1])", Kind::typeMismatch, "", nullptr},
      {"not JSON", R"({"protocolMajor": 1,)", Kind::dataCorrupted, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = decode(c.json);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().key, c.key);
    if (c.description) {
      EXPECT_EQ(result.error().description, c.description);
    }
  }
}

// Verify that a null platform minimum inherits the shared one and whole-number floats count.
TEST(VeskServiceConfigurationTest, NullPlatformMinimumInherits) {
  const auto configuration =
      decode(R"({"protocolMajor": 1.0, "minimumBuild": 40, "minimumPadBuild": null, "minimumHostBuild": 7})");
  ASSERT_TRUE(configuration.ok());
  EXPECT_EQ(configuration->minimumPadBuild, 40);
  EXPECT_EQ(configuration->minimumHostBuild, 7);
}

// Verify that lenient members take their defaults on any bad value and never fail the document.
TEST(VeskServiceConfigurationTest, LenientMembersFallBackToDefaults) {
  struct Case {
    const char* members;
    std::uint32_t protocolMinor;
    const char* environment;
    std::optional<bool> sessionsEnabled;
    bool hasFusion;
  };
  const std::vector<Case> cases = {
      {R"("protocolMinor": -1)", 0, "unknown", std::nullopt, false},
      {R"("protocolMinor": "20")", 0, "unknown", std::nullopt, false},
      {R"("protocolMinor": null)", 0, "unknown", std::nullopt, false},
      {R"("protocolMinor": 4294967295)", 4294967295u, "unknown", std::nullopt, false},
      {R"("environment": 3)", 0, "unknown", std::nullopt, false},
      {R"("environment": "")", 0, "", std::nullopt, false},
      {R"("sessionsEnabled": "true")", 0, "unknown", std::nullopt, false},
      {R"("sessionsEnabled": 1)", 0, "unknown", std::nullopt, false},
      {R"("sessionsEnabled": true)", 0, "unknown", true, false},
      {R"("retinaFusion": true)", 0, "unknown", std::nullopt, false},
      {R"("retinaFusion": [])", 0, "unknown", std::nullopt, false},
      {R"("retinaFusion": {})", 0, "unknown", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    const auto configuration =
        decode(std::string(R"({"protocolMajor": 1, "minimumBuild": 40, )") + c.members + "}");
    ASSERT_TRUE(configuration.ok());
    EXPECT_EQ(configuration->protocolMinor, c.protocolMinor);
    EXPECT_EQ(configuration->environment, c.environment);
    EXPECT_EQ(configuration->sessionsEnabled, c.sessionsEnabled);
    EXPECT_EQ(configuration->retinaFusion.has_value(), c.hasFusion);
  }

  const auto fusion = decode(R"({"protocolMajor": 1, "minimumBuild": 40,
      "retinaFusion": {"fastLaneEnabled": true, "hevcEnabled": "true", "retinaFlowEnabled": null,
                       "customH264Enabled": 1}})");
  ASSERT_TRUE(fusion.ok());
  Configuration::RetinaFusion onlyFastLane;
  onlyFastLane.fastLaneEnabled = true;
  EXPECT_EQ(fusion->retinaFusion, onlyFastLane);
}

// Verify that any failure inside "updates" drops both platforms' rollouts.
TEST(VeskServiceConfigurationTest, AnyRolloutFailureDropsTheWholeBlock) {
  const std::string validHost = R"("host": {"recommendedBuild": 120})";
  struct Case {
    std::string updates;
    std::optional<VeskUpdateRollouts> expected;
  };
  const std::vector<Case> cases = {
      {"{" + validHost + R"(, "pad": {"scheduledMinimumBuild": 3}})", std::nullopt},
      {"{" + validHost + R"(, "pad": {"recommendedBuild": "3"}})", std::nullopt},
      {"{" + validHost + R"(, "pad": {"recommendedBuild": 3, "requiredAfter": "soon"}})", std::nullopt},
      {"{" + validHost + R"(, "pad": 7})", std::nullopt},
      {"{" + validHost + R"(, "pad": {"recommendedBuild": null}})", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"{}", VeskUpdateRollouts{}},
      {"{" + validHost + R"(, "pad": null})", VeskUpdateRollouts{std::nullopt, VeskUpdateRollout{120, {}, {}}}},
      {R"({"pad": {"recommendedBuild": 3, "scheduledMinimumBuild": null, "requiredAfter": 9}})",
       VeskUpdateRollouts{VeskUpdateRollout{3, std::nullopt, 9}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updates);
    const auto configuration =
        decode(R"({"protocolMajor": 1, "minimumBuild": 40, "environment": "staging", "updates": )" + c.updates + "}");
    ASSERT_TRUE(configuration.ok());
    EXPECT_EQ(configuration->updates, c.expected);
    EXPECT_EQ(configuration->environment, "staging");
  }
}

// Verify the update-URL origin rule.
TEST(VeskUpdateOriginsTest, AdmitsOnlyOfficialHTTPSOrigins) {
  const VeskUpdateOrigins origins;
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://vesk.app/download", true},
      {"https://updates.vesk.app:8443/a?b#c", true},
      {"https://a.b.vesk.dev/", true},
      {"HTTPS://UPDATES.VESK.APP/Host.zip", true},
      {"https://apps.apple.com/jp/app/id123", true},
      {"https://APPS.APPLE.COM/app", true},
      {"http://vesk.app/", false},
      {"ftp://vesk.app/", false},
      {"vesk.app/download", false},
      {"//vesk.app/download", false},
      {"https://user@vesk.app/", false},
      {"https://user:secret@vesk.app/", false},
      {"https://:secret@vesk.app/", false},
      {"https:///download", false},
      {"https:download", false},
      {"https://evilvesk.app/", false},
      {"https://vesk.app.evil.example/", false},
      {"https://evil.apps.apple.com/", false},
      {"https://vesk.app%2eevil.example/", false},
      {"https://vesk%2Eapp/", false},
      {"https://evil.example\\@vesk.app/", false},
      {"https://evil.example /.vesk.app", false},
      {"https://vesk.app./", false},
      {"https://[::1]/", false},
      {"https://vesk.app@evil.example/", false},
      {"", false},
  };
  for (const auto& [url, admitted] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(origins.admits(url), admitted);
  }

  VeskUpdateOrigins custom{"Example.ORG", "", "store.example.net"};
  EXPECT_TRUE(custom.admits("https://cdn.example.org/x"));
  EXPECT_FALSE(custom.admits("https://vesk.app/x"));
  EXPECT_TRUE(custom.admits("https://store.example.net/x"));
  EXPECT_FALSE(custom.admits("https://a.store.example.net/x"));
  const auto decoded = Configuration::decodeText(
      R"({"protocolMajor": 1, "minimumBuild": 4, "hostUpdateURL": "https://cdn.example.org/x"})", custom);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->hostUpdateURL, "https://cdn.example.org/x");
}

// Verify equality covers every member and the platform raw values.
TEST(VeskServiceConfigurationTest, EqualityAndPlatformRawValues) {
  const auto base = decode(R"({"protocolMajor": 1, "minimumBuild": 40})");
  ASSERT_TRUE(base.ok());
  auto changed = *base;
  changed.protocolMinor = 1;
  EXPECT_NE(changed, *base);
  changed = *base;
  changed.updates = VeskUpdateRollouts{};
  EXPECT_NE(changed, *base);
  EXPECT_EQ(rawValue(VeskClientPlatform::pad), "pad");
  EXPECT_EQ(veskClientPlatformFromRawValue("host"), VeskClientPlatform::host);
  EXPECT_EQ(veskClientPlatformFromRawValue("Host"), std::nullopt);
}

}  // namespace
}  // namespace vesk::session
