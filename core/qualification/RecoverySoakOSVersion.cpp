/*
 * Builds, decodes, writes and hashes OS versions. Decoding reads the four keys and hands them to
 * `make`, so a version from JSON meets the same rule as one built in code.
 */
#include "core/qualification/RecoverySoakOSVersion.h"

#include "core/qualification/RecoverySoakHash.h"
#include "core/qualification/RecoverySoakJSON.h"

namespace vesk::qualification {

runtime::Result<RecoverySoakOSVersion, RecoverySoakManifestError> RecoverySoakOSVersion::make(
    RecoverySoakPlatform platform, std::uint16_t major, std::uint16_t minor, std::uint16_t patch) {
  // Only `major` is checked, since 0 is ordinary for the others: 17.0.0 passes and 0.5.1 fails.
  if (major == 0) return runtime::fail(RecoverySoakManifestError::invalidOSVersion);
  return RecoverySoakOSVersion(platform, major, minor, patch);
}

runtime::Result<RecoverySoakOSVersion, RecoverySoakDecodeError> RecoverySoakOSVersion::decode(
    const nlohmann::json& json, std::string_view path) {
  VESK_SOAK_DECODE(platform, soakjson::enumValue<RecoverySoakPlatform>(json, "platform", path));
  VESK_SOAK_DECODE(major, soakjson::unsignedValue<std::uint16_t>(json, "major", path));
  VESK_SOAK_DECODE(minor, soakjson::unsignedValue<std::uint16_t>(json, "minor", path));
  VESK_SOAK_DECODE(patch, soakjson::unsignedValue<std::uint16_t>(json, "patch", path));
  // The rule of `make` runs after all four keys have the right shape. A major of 70000 has already
  // failed as out of range for 16 bits, while 0 gets this far and fails as `invalidOSVersion`.
  VESK_SOAK_DECODE(version, make(platform, major, minor, patch));
  return version;
}

void to_json(nlohmann::json& json, const RecoverySoakOSVersion& version) {
  json = nlohmann::json{
      {"platform", rawValue(version.platform())},
      {"major", version.major()},
      {"minor", version.minor()},
      {"patch", version.patch()},
  };
}

}  // namespace vesk::qualification

std::size_t std::hash<vesk::qualification::RecoverySoakOSVersion>::operator()(
    const vesk::qualification::RecoverySoakOSVersion& v) const noexcept {
  return vesk::qualification::hashFields(v.platform(), v.major(), v.minor(), v.patch());
}
