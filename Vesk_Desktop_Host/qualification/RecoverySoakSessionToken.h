#pragma once

#include <cstdint>
#include <functional>

#include "core/qualification/RecoverySoakRunManifest.h"
#include "core/qualification/UUID.h"

namespace vesk::qualification {

// The identity of one soak session; every recorder call presents it, and a call with any other
// token is refused as stale.
struct RecoverySoakSessionToken {
  UUID runID;
  std::uint64_t runNonce = 0;
  std::uint64_t lifecycleEpoch = 0;
  // The configuration generation of the manifest's condition.
  std::uint64_t configurationGeneration = 0;

  static RecoverySoakSessionToken fromManifest(const RecoverySoakRunManifest& manifest) {
    return {manifest.runID(), manifest.runNonce(), manifest.lifecycleEpoch(),
            manifest.condition().configurationGeneration()};
  }

  bool operator==(const RecoverySoakSessionToken&) const = default;
};

}  // namespace vesk::qualification

template <>
struct std::hash<vesk::qualification::RecoverySoakSessionToken> {
  std::size_t operator()(const vesk::qualification::RecoverySoakSessionToken& token) const noexcept {
    std::size_t seed = 0;
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    for (auto byte : token.runID.bytes) mix(byte);
    mix(std::hash<std::uint64_t>{}(token.runNonce));
    mix(std::hash<std::uint64_t>{}(token.lifecycleEpoch));
    mix(std::hash<std::uint64_t>{}(token.configurationGeneration));
    return seed;
  }
};
