/*
 * Builds, reads, writes and hashes the set of conditions a run is pinned to. Decoding gathers the
 * fields from JSON and then passes them through make, so a decoded condition obeys the same rules
 * as one built in code. The JSON writers use the same keys as the decoders, and both sides must
 * change together. The path handed down while decoding grows with each nested object, which lets
 * it describe where a value sits.
 */
#include "core/qualification/RecoverySoakCondition.h"

#include "core/qualification/RecoverySoakHash.h"
#include "core/qualification/RecoverySoakJSON.h"

namespace vesk::qualification {

runtime::Result<RecoverySoakFeatureFlags, RecoverySoakDecodeError> RecoverySoakFeatureFlags::decode(
    const nlohmann::json& json, std::string_view path) {
  VESK_SOAK_DECODE(fastLaneEnabled, soakjson::boolValue(json, "fastLaneEnabled", path));
  VESK_SOAK_DECODE(retinaFlowMode, soakjson::enumValue<RecoverySoakRetinaFlowMode>(json, "retinaFlowMode", path));
  VESK_SOAK_DECODE(customCodecEnabled, soakjson::boolValue(json, "customCodecEnabled", path));
  VESK_SOAK_DECODE(detailFusionEnabled, soakjson::boolValue(json, "detailFusionEnabled", path));
  // Values are matched by position, and three of the four are booleans, so a swapped pair would
  // still compile.
  return RecoverySoakFeatureFlags{fastLaneEnabled, retinaFlowMode, customCodecEnabled, detailFusionEnabled};
}

// Checks in a fixed order and returns the first error, so a condition with bad dimensions and a
// zero generation reports only the dimensions. The enum arguments are checked only for how they
// fit together.
runtime::Result<RecoverySoakCondition, RecoverySoakManifestError> RecoverySoakCondition::make(
    RecoverySoakRoute route, RecoverySoakScenario scenario, RecoverySoakVideoProfile profile,
    std::uint32_t frameWidth, std::uint32_t frameHeight, RecoverySoakCodec codec,
    std::uint64_t configurationGeneration, RecoverySoakFeatureFlags featureFlags,
    RecoverySoakThermalState thermalState) {
  // Unsigned wrap-around turns 0 into the largest value, so one comparison covers both ends.
  if (frameWidth - 1u >= kMaximumFrameDimension || frameHeight - 1u >= kMaximumFrameDimension) {
    return runtime::fail(RecoverySoakManifestError::invalidVideoDimensions);
  }
  if (configurationGeneration == 0) return runtime::fail(RecoverySoakManifestError::invalidConfigurationGeneration);
  const bool customCodec = codec == RecoverySoakCodec::customVideoToolboxH264;
  // The flag and the codec must agree in both directions: the custom codec with the flag off
  // fails, and so does the flag on with any other codec.
  if (featureFlags.customCodecEnabled != customCodec) {
    return runtime::fail(RecoverySoakManifestError::inconsistentCodecFlag);
  }
  // The accumulator accepts a UDP block verification only on turnTLS, so with another route this
  // scenario could never arm a recovery.
  if (scenario == RecoverySoakScenario::udpBlocked && route != RecoverySoakRoute::turnTLS) {
    return runtime::fail(RecoverySoakManifestError::inconsistentScenarioRoute);
  }
  // Filled in only after every check has passed, so no caller receives a partly valid condition.
  RecoverySoakCondition condition;
  condition.route_ = route;
  condition.scenario_ = scenario;
  condition.profile_ = profile;
  condition.frameWidth_ = frameWidth;
  condition.frameHeight_ = frameHeight;
  condition.codec_ = codec;
  condition.configurationGeneration_ = configurationGeneration;
  condition.featureFlags_ = featureFlags;
  condition.thermalState_ = thermalState;
  return condition;
}

runtime::Result<RecoverySoakCondition, RecoverySoakDecodeError> RecoverySoakCondition::decode(
    const nlohmann::json& json, std::string_view path) {
  VESK_SOAK_DECODE(route, soakjson::enumValue<RecoverySoakRoute>(json, "route", path));
  VESK_SOAK_DECODE(scenario, soakjson::enumValue<RecoverySoakScenario>(json, "scenario", path));
  VESK_SOAK_DECODE(profile, soakjson::enumValue<RecoverySoakVideoProfile>(json, "profile", path));
  // Reading as 32-bit unsigned settles only the type; the limits on the dimensions are applied by
  // make below.
  VESK_SOAK_DECODE(frameWidth, soakjson::unsignedValue<std::uint32_t>(json, "frameWidth", path));
  VESK_SOAK_DECODE(frameHeight, soakjson::unsignedValue<std::uint32_t>(json, "frameHeight", path));
  VESK_SOAK_DECODE(codec, soakjson::enumValue<RecoverySoakCodec>(json, "codec", path));
  VESK_SOAK_DECODE(configurationGeneration,
                   soakjson::unsignedValue<std::uint64_t>(json, "configurationGeneration", path));
  // The flags are an object of their own, so their decoder gets the extended path as well as the
  // nested value.
  VESK_SOAK_DECODE(flagsJSON, soakjson::member(json, "featureFlags", path));
  VESK_SOAK_DECODE(featureFlags,
                   RecoverySoakFeatureFlags::decode(*flagsJSON, soakjson::joinPath(path, "featureFlags")));
  VESK_SOAK_DECODE(thermalState, soakjson::enumValue<RecoverySoakThermalState>(json, "thermalState", path));
  VESK_SOAK_DECODE(condition, make(route, scenario, profile, frameWidth, frameHeight, codec, configurationGeneration,
                                   featureFlags, thermalState));
  return condition;
}

// Only the flow mode needs rawValue, being an enum; the booleans are written as they are.
void to_json(nlohmann::json& json, const RecoverySoakFeatureFlags& flags) {
  json = nlohmann::json{
      {"fastLaneEnabled", flags.fastLaneEnabled},
      {"retinaFlowMode", rawValue(flags.retinaFlowMode)},
      {"customCodecEnabled", flags.customCodecEnabled},
      {"detailFusionEnabled", flags.detailFusionEnabled},
  };
}

// The flags become a nested object through their own to_json, matching the nested read in decode.
void to_json(nlohmann::json& json, const RecoverySoakCondition& condition) {
  json = nlohmann::json{
      {"route", rawValue(condition.route())},
      {"scenario", rawValue(condition.scenario())},
      {"profile", rawValue(condition.profile())},
      {"frameWidth", condition.frameWidth()},
      {"frameHeight", condition.frameHeight()},
      {"codec", rawValue(condition.codec())},
      {"configurationGeneration", condition.configurationGeneration()},
      {"featureFlags", condition.featureFlags()},
      {"thermalState", rawValue(condition.thermalState())},
  };
}

}  // namespace vesk::qualification

// Equal flags must give equal hashes, so a field that equality ignores must not be added here.
std::size_t std::hash<vesk::qualification::RecoverySoakFeatureFlags>::operator()(
    const vesk::qualification::RecoverySoakFeatureFlags& flags) const noexcept {
  return vesk::qualification::hashFields(flags.fastLaneEnabled, flags.retinaFlowMode, flags.customCodecEnabled,
                                         flags.detailFusionEnabled);
}

// Covers the same nine fields that make sets, the frame size included, so conditions differing
// only in width feed different input to the hash. Different conditions may still collide, and
// equality has to settle those cases.
std::size_t std::hash<vesk::qualification::RecoverySoakCondition>::operator()(
    const vesk::qualification::RecoverySoakCondition& c) const noexcept {
  return vesk::qualification::hashFields(c.route(), c.scenario(), c.profile(), c.frameWidth(), c.frameHeight(),
                                         c.codec(), c.configurationGeneration(), c.featureFlags(), c.thermalState());
}
