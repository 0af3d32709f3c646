/*
 * Compares what the host observed at runtime with the condition a run was meant to have, and
 * renders either one as a line of text. isComplete guards both matches and the member traceText,
 * since they dereference every optional. Both traceText overloads go through one formatter, so
 * their lines can be compared directly.
 */
#include "Vesk_Desktop_Host/qualification/RecoverySoakObservedRuntimeCondition.h"

namespace vesk::qualification {

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

// Field order and separators are fixed here for both callers. A width of 1920 and a height of 1080
// give "frame=1920x1080".
std::string conditionText(RecoverySoakVideoProfile profile, std::uint32_t width, std::uint32_t height,
                          RecoverySoakCodec codec, bool fallback, std::uint64_t generation,
                          const RecoverySoakFeatureFlags& flags, RecoverySoakThermalState thermal) {
  std::string text = "profile=";
  text += rawValue(profile);
  text += ",frame=" + std::to_string(width) + "x" + std::to_string(height);
  text += ",codec=";
  text += rawValue(codec);
  text += ",fallback=" + boolText(fallback);
  text += ",generation=" + std::to_string(generation);
  text += ",fast=" + boolText(flags.fastLaneEnabled);
  text += ",flow=";
  text += rawValue(flags.retinaFlowMode);
  text += ",custom=" + boolText(flags.customCodecEnabled);
  text += ",detail=" + boolText(flags.detailFusionEnabled);
  text += ",thermal=";
  text += rawValue(thermal);
  return text;
}

}  // namespace

const RecoverySoakObservedRuntimeCondition& RecoverySoakObservedRuntimeCondition::unknown() {
  // Built on first use and kept until the program ends, so the returned reference stays valid.
  static const RecoverySoakObservedRuntimeCondition kUnknown{};
  return kUnknown;
}

bool RecoverySoakObservedRuntimeCondition::isComplete() const {
  // Tests presence, not value: an observed fallback of false counts as present.
  return profile && frameWidth && frameHeight && codec && customCodecFallbackObserved && configurationGeneration &&
         featureFlags && thermalState;
}

bool RecoverySoakObservedRuntimeCondition::matches(const RecoverySoakCondition& condition) const {
  if (!isComplete()) return false;
  // Equality is exact, so generation 3 does not match 4. The fallback has no counterpart in the
  // condition and is required to be false.
  return *profile == condition.profile() && *frameWidth == condition.frameWidth() &&
         *frameHeight == condition.frameHeight() && *codec == condition.codec() &&
         *configurationGeneration == condition.configurationGeneration() &&
         *featureFlags == condition.featureFlags() && *thermalState == condition.thermalState() &&
         !*customCodecFallbackObserved;
}

std::string RecoverySoakObservedRuntimeCondition::traceText() const {
  if (!isComplete()) return {};
  return conditionText(*profile, *frameWidth, *frameHeight, *codec, *customCodecFallbackObserved,
                       *configurationGeneration, *featureFlags, *thermalState);
}

std::string RecoverySoakObservedRuntimeCondition::traceText(const RecoverySoakCondition& condition) {
  // Passing false mirrors matches, so an observation that matches the condition produces the same
  // text.
  return conditionText(condition.profile(), condition.frameWidth(), condition.frameHeight(), condition.codec(), false,
                       condition.configurationGeneration(), condition.featureFlags(), condition.thermalState());
}

}  // namespace vesk::qualification
