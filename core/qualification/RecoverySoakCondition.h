#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/qualification/RecoverySoakErrors.h"
#include "core/qualification/RecoverySoakVocabulary.h"
#include "core/runtime/Result.h"

namespace vesk::qualification {

// The feature switches in force during a run. No rules of its own: the condition checks that
// `customCodecEnabled` agrees with its codec.
struct RecoverySoakFeatureFlags {
  bool fastLaneEnabled = false;
  RecoverySoakRetinaFlowMode retinaFlowMode = RecoverySoakRetinaFlowMode::off;
  bool customCodecEnabled = false;
  bool detailFusionEnabled = false;

  static runtime::Result<RecoverySoakFeatureFlags, RecoverySoakDecodeError> decode(const nlohmann::json& json,
                                                                                  std::string_view path = {});

  auto operator<=>(const RecoverySoakFeatureFlags&) const = default;
  bool operator==(const RecoverySoakFeatureFlags&) const = default;
};

// The fixed circumstances of one run; a change of any of them ends the run. Invariants: frame
// width and height are 1 to 16,384, the configuration generation is not 0, `customCodecEnabled`
// is true exactly for the custom codec, and a `udpBlocked` scenario runs on `turnTLS`.
class RecoverySoakCondition {
 public:
  static constexpr std::uint32_t kMaximumFrameDimension = 16'384;

  // Fails with the first broken rule, in this order: `invalidVideoDimensions` (width, then
  // height), `invalidConfigurationGeneration`, `inconsistentCodecFlag`, `inconsistentScenarioRoute`.
  static runtime::Result<RecoverySoakCondition, RecoverySoakManifestError> make(
      RecoverySoakRoute route, RecoverySoakScenario scenario, RecoverySoakVideoProfile profile,
      std::uint32_t frameWidth, std::uint32_t frameHeight, RecoverySoakCodec codec,
      std::uint64_t configurationGeneration, RecoverySoakFeatureFlags featureFlags,
      RecoverySoakThermalState thermalState);

  // Reads the nine keys in field order, then checks as `make` does.
  static runtime::Result<RecoverySoakCondition, RecoverySoakDecodeError> decode(const nlohmann::json& json,
                                                                               std::string_view path = {});

  RecoverySoakRoute route() const { return route_; }
  RecoverySoakScenario scenario() const { return scenario_; }
  RecoverySoakVideoProfile profile() const { return profile_; }
  std::uint32_t frameWidth() const { return frameWidth_; }
  std::uint32_t frameHeight() const { return frameHeight_; }
  RecoverySoakCodec codec() const { return codec_; }
  std::uint64_t configurationGeneration() const { return configurationGeneration_; }
  const RecoverySoakFeatureFlags& featureFlags() const { return featureFlags_; }
  RecoverySoakThermalState thermalState() const { return thermalState_; }

  auto operator<=>(const RecoverySoakCondition&) const = default;
  bool operator==(const RecoverySoakCondition&) const = default;

 private:
  RecoverySoakCondition() = default;

  RecoverySoakRoute route_{};
  RecoverySoakScenario scenario_{};
  RecoverySoakVideoProfile profile_{};
  std::uint32_t frameWidth_ = 0;
  std::uint32_t frameHeight_ = 0;
  RecoverySoakCodec codec_{};
  std::uint64_t configurationGeneration_ = 0;
  RecoverySoakFeatureFlags featureFlags_;
  RecoverySoakThermalState thermalState_{};
};

void to_json(nlohmann::json& json, const RecoverySoakFeatureFlags& flags);
void to_json(nlohmann::json& json, const RecoverySoakCondition& condition);

}  // namespace vesk::qualification

template <>
struct std::hash<vesk::qualification::RecoverySoakFeatureFlags> {
  std::size_t operator()(const vesk::qualification::RecoverySoakFeatureFlags& flags) const noexcept;
};

template <>
struct std::hash<vesk::qualification::RecoverySoakCondition> {
  std::size_t operator()(const vesk::qualification::RecoverySoakCondition& condition) const noexcept;
};
