#include "core/session/service/VeskServiceConfiguration.h"

#include "core/session/common/JSONMember.h"

#include <nlohmann/json.hpp>

namespace vesk::session {

using runtime::fail;

std::string_view rawValue(VeskClientPlatform platform) {
  return platform == VeskClientPlatform::pad ? "pad" : "host";
}

std::optional<VeskClientPlatform> veskClientPlatformFromRawValue(std::string_view raw) {
  if (raw == "pad") return VeskClientPlatform::pad;
  if (raw == "host") return VeskClientPlatform::host;
  return std::nullopt;
}

namespace {

template <class T>
using Read = runtime::Result<T, DecodingError>;

// A platform minimum build: its own member when present, else the shared "minimumBuild".
Read<std::int64_t> minimumBuild(const nlohmann::json& json, const char* key, std::optional<std::int64_t> fallback) {
  auto own = jsonmember::optionalInt64(json, key);
  if (!own) return fail(own.error());
  const std::optional<std::int64_t> value = own->has_value() ? *own : fallback;
  if (!value) {
    return fail(DecodingError::keyNotFound(key, std::string(VeskServiceConfiguration::kMinimumBuildRequired)));
  }
  if (*value < 1) {
    return fail(DecodingError::dataCorrupted(key, std::string(VeskServiceConfiguration::kMinimumBuildPositive)));
  }
  return *value;
}

Read<std::optional<std::string>> updateURL(const nlohmann::json& json, const char* key,
                                           const VeskUpdateOrigins& origins) {
  auto text = jsonmember::optionalString(json, key);
  if (!text) return fail(text.error());
  if (*text && !origins.admits(**text)) {
    return fail(DecodingError::dataCorrupted(key, std::string(VeskServiceConfiguration::kUpdateURLOrigin)));
  }
  return std::move(*text);
}

const nlohmann::json* member(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

VeskServiceConfiguration::RetinaFusion readRetinaFusion(const nlohmann::json& block) {
  auto flag = [&](const char* key) {
    const auto* value = member(block, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
  };
  VeskServiceConfiguration::RetinaFusion fusion;
  fusion.fastLaneEnabled = flag("fastLaneEnabled");
  fusion.retinaFlowEnabled = flag("retinaFlowEnabled");
  fusion.retinaFlowApplyEnabled = flag("retinaFlowApplyEnabled");
  fusion.customH264Enabled = flag("customH264Enabled");
  fusion.hevcEnabled = flag("hevcEnabled");
  fusion.detailEnabled = flag("detailEnabled");
  return fusion;
}

// One platform's rollout: none when absent or null; a failure when malformed.
Read<std::optional<VeskUpdateRollout>> readRollout(const nlohmann::json& block, const char* key) {
  const auto* value = member(block, key);
  if (value == nullptr || value->is_null()) return std::optional<VeskUpdateRollout>();
  if (auto object = jsonmember::requireObject(*value, key); !object) return fail(object.error());
  auto recommended = jsonmember::requiredInt64(*value, "recommendedBuild");
  if (!recommended) return fail(recommended.error());
  auto scheduled = jsonmember::optionalInt64(*value, "scheduledMinimumBuild");
  if (!scheduled) return fail(scheduled.error());
  auto requiredAfter = jsonmember::optionalInt64(*value, "requiredAfter");
  if (!requiredAfter) return fail(requiredAfter.error());
  return std::optional<VeskUpdateRollout>(VeskUpdateRollout{*recommended, *scheduled, *requiredAfter});
}

// The whole rollout block, or none on any failure inside it.
std::optional<VeskUpdateRollouts> readRollouts(const nlohmann::json& block) {
  if (!block.is_object()) return std::nullopt;
  auto pad = readRollout(block, "pad");
  auto host = readRollout(block, "host");
  if (!pad || !host) return std::nullopt;
  return VeskUpdateRollouts{*pad, *host};
}

}  // namespace

runtime::Result<VeskServiceConfiguration, DecodingError> VeskServiceConfiguration::decode(
    const nlohmann::json& json, const VeskUpdateOrigins& origins) {
  if (auto object = jsonmember::requireObject(json, ""); !object) return fail(object.error());
  VeskServiceConfiguration configuration;

  auto protocolMajor = jsonmember::requiredUInt32(json, "protocolMajor");
  if (!protocolMajor) return fail(protocolMajor.error());
  configuration.protocolMajor = *protocolMajor;

  // The shared fallback must be an integer even when both platform members are present.
  auto sharedMinimum = jsonmember::optionalInt64(json, "minimumBuild");
  if (!sharedMinimum) return fail(sharedMinimum.error());
  auto padMinimum = minimumBuild(json, "minimumPadBuild", *sharedMinimum);
  if (!padMinimum) return fail(padMinimum.error());
  configuration.minimumPadBuild = *padMinimum;
  auto hostMinimum = minimumBuild(json, "minimumHostBuild", *sharedMinimum);
  if (!hostMinimum) return fail(hostMinimum.error());
  configuration.minimumHostBuild = *hostMinimum;

  auto padURL = updateURL(json, "padUpdateURL", origins);
  if (!padURL) return fail(padURL.error());
  configuration.padUpdateURL = std::move(*padURL);
  auto hostURL = updateURL(json, "hostUpdateURL", origins);
  if (!hostURL) return fail(hostURL.error());
  configuration.hostUpdateURL = std::move(*hostURL);

  // Lenient members: any failure leaves the default.
  if (auto minor = jsonmember::requiredUInt32(json, "protocolMinor")) configuration.protocolMinor = *minor;
  if (const auto* environment = member(json, "environment"); environment && environment->is_string()) {
    configuration.environment = environment->get<std::string>();
  }
  if (const auto* enabled = member(json, "sessionsEnabled"); enabled && enabled->is_boolean()) {
    configuration.sessionsEnabled = enabled->get<bool>();
  }
  if (const auto* fusion = member(json, "retinaFusion"); fusion && fusion->is_object()) {
    configuration.retinaFusion = readRetinaFusion(*fusion);
  }
  if (const auto* updates = member(json, "updates"); updates) configuration.updates = readRollouts(*updates);
  return configuration;
}

runtime::Result<VeskServiceConfiguration, DecodingError> VeskServiceConfiguration::decodeText(
    std::string_view text, const VeskUpdateOrigins& origins) {
  const auto json = jsonmember::parseDocument(text);
  if (!json) return fail(json.error());
  return decode(*json, origins);
}

}  // namespace vesk::session
