#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace vesk::input {

// Phases of a scroll sample. `legacy`: the sender gives no phase information.
enum class RemoteScrollPhase : std::uint32_t {
  legacy = 0,
  began = 1,
  changed = 2,
  ended = 3,
  cancelled = 4,
  momentumBegan = 5,
  momentumChanged = 6,
  momentumEnded = 7,
};

inline constexpr std::array<RemoteScrollPhase, 8> kAllRemoteScrollPhases = {
    RemoteScrollPhase::legacy,        RemoteScrollPhase::began,          RemoteScrollPhase::changed,
    RemoteScrollPhase::ended,         RemoteScrollPhase::cancelled,      RemoteScrollPhase::momentumBegan,
    RemoteScrollPhase::momentumChanged, RemoteScrollPhase::momentumEnded};

std::optional<RemoteScrollPhase> remoteScrollPhaseFromRaw(std::uint32_t raw);
constexpr std::uint32_t rawValue(RemoteScrollPhase phase) { return static_cast<std::uint32_t>(phase); }
constexpr bool isMomentumPhase(RemoteScrollPhase phase) {
  return phase == RemoteScrollPhase::momentumBegan || phase == RemoteScrollPhase::momentumChanged ||
         phase == RemoteScrollPhase::momentumEnded;
}

// Coded in JSON as the raw number; any other value throws nlohmann::json::type_error.
void to_json(nlohmann::json& j, RemoteScrollPhase phase);
void from_json(const nlohmann::json& j, RemoteScrollPhase& phase);

// One scroll sample, in points with the tablet's signs. Besides its own delta it carries the
// running total of its gesture, so the receiver can rebuild what was really scrolled when samples
// arrive late, twice or not at all. Ids of 0 mean "none".
struct RemoteScrollSample {
  double deltaX = 0;
  double deltaY = 0;
  RemoteScrollPhase phase = RemoteScrollPhase::legacy;
  std::uint64_t gestureID = 0;
  std::uint64_t sampleID = 0;
  double cumulativeX = 0;
  double cumulativeY = 0;
  std::uint64_t detectedAtMicros = 0;

  // A missing cumulative value takes the sample's own delta.
  static RemoteScrollSample make(double deltaX, double deltaY, RemoteScrollPhase phase, std::uint64_t gestureID,
                                 std::uint64_t sampleID, std::optional<double> cumulativeX,
                                 std::optional<double> cumulativeY, std::uint64_t detectedAtMicros) {
    return {deltaX,    deltaY, phase, gestureID, sampleID, cumulativeX.value_or(deltaX), cumulativeY.value_or(deltaY),
            detectedAtMicros};
  }

  friend bool operator==(const RemoteScrollSample&, const RemoteScrollSample&) = default;
};

}  // namespace vesk::input
