#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/qualification/RecoverySoakCondition.h"
#include "core/qualification/RecoverySoakVocabulary.h"

namespace vesk::qualification {

// The path the selected candidate pair takes as the host sees it; unlike `RecoverySoakRoute` it
// can be `unknown`.
enum class RecoverySoakObservedRoute : std::uint8_t { p2p, turnUDP, turnTLS, unknown };

template <>
struct RecoverySoakRawValues<RecoverySoakObservedRoute> {
  static constexpr auto names = std::to_array<std::string_view>({"p2p", "turnUDP", "turnTLS", "unknown"});
};

// What the host observed of the run's condition at one statistics callback; an absent field was
// not observed.
struct RecoverySoakObservedRuntimeCondition {
  std::optional<RecoverySoakVideoProfile> profile;
  std::optional<std::uint32_t> frameWidth;
  std::optional<std::uint32_t> frameHeight;
  std::optional<RecoverySoakCodec> codec;
  std::optional<bool> customCodecFallbackObserved;
  std::optional<std::uint64_t> configurationGeneration;
  std::optional<RecoverySoakFeatureFlags> featureFlags;
  std::optional<RecoverySoakThermalState> thermalState;

  // Every field absent.
  static const RecoverySoakObservedRuntimeCondition& unknown();

  bool isComplete() const;
  // True when all eight fields are present, equal the condition's (route and scenario are not
  // observable here and not compared) and no custom-codec fallback was seen.
  bool matches(const RecoverySoakCondition& condition) const;
  // "profile=…,frame=WxH,codec=…,fallback=…,generation=…,fast=…,flow=…,custom=…,detail=…,thermal=…";
  // only meaningful when complete.
  std::string traceText() const;
  // The same form for a run's condition, with the fallback always false.
  static std::string traceText(const RecoverySoakCondition& condition);

  bool operator==(const RecoverySoakObservedRuntimeCondition&) const = default;
};

}  // namespace vesk::qualification
