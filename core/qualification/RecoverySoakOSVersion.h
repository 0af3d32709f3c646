#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/qualification/RecoverySoakErrors.h"
#include "core/qualification/RecoverySoakVocabulary.h"
#include "core/runtime/Result.h"

namespace vesk::qualification {

// Operating system of a recording device. Invariant: `major` is never 0.
class RecoverySoakOSVersion {
 public:
  // Fails with `invalidOSVersion` when `major` is 0.
  static runtime::Result<RecoverySoakOSVersion, RecoverySoakManifestError> make(RecoverySoakPlatform platform,
                                                                               std::uint16_t major,
                                                                               std::uint16_t minor,
                                                                               std::uint16_t patch);
  // Reads "platform", "major", "minor", "patch", then checks as `make` does. `path` locates the
  // object inside a larger document for error reports.
  static runtime::Result<RecoverySoakOSVersion, RecoverySoakDecodeError> decode(const nlohmann::json& json,
                                                                               std::string_view path = {});

  RecoverySoakPlatform platform() const { return platform_; }
  std::uint16_t major() const { return major_; }
  std::uint16_t minor() const { return minor_; }
  std::uint16_t patch() const { return patch_; }

  auto operator<=>(const RecoverySoakOSVersion&) const = default;
  bool operator==(const RecoverySoakOSVersion&) const = default;

 private:
  RecoverySoakOSVersion(RecoverySoakPlatform platform, std::uint16_t major, std::uint16_t minor, std::uint16_t patch)
      : platform_(platform), major_(major), minor_(minor), patch_(patch) {}

  RecoverySoakPlatform platform_;
  std::uint16_t major_;
  std::uint16_t minor_;
  std::uint16_t patch_;
};

void to_json(nlohmann::json& json, const RecoverySoakOSVersion& version);

}  // namespace vesk::qualification

template <>
struct std::hash<vesk::qualification::RecoverySoakOSVersion> {
  std::size_t operator()(const vesk::qualification::RecoverySoakOSVersion& v) const noexcept;
};
