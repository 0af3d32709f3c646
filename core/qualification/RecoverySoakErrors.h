#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::qualification {

// Every rule a recovery-soak input can break. Checks run in a fixed order and report only the
// first rule that fails; the errors carry no payload, callers report the case name.
enum class RecoverySoakManifestError : std::uint8_t {
  unsupportedSchemaVersion,
  invalidRunID,
  invalidRunNonce,
  invalidLifecycleEpoch,
  invalidBuildNumber,
  invalidSourceRevisionHash,
  invalidOSVersion,
  invalidDevicePseudonym,
  inconsistentEndpointPlatform,
  invalidConfigurationGeneration,
  invalidVideoDimensions,
  inconsistentCodecFlag,
  inconsistentScenarioRoute,
  inconsistentGateScope,
  inconsistentCandidateCondition,
};

// A capture configuration or gate policy outside its allowed ranges.
enum class RecoverySoakPolicyError : std::uint8_t {
  invalidCaptureConfiguration,
  invalidGatePolicy,
};

// A suite that cannot be built from the given requirements or endpoints.
enum class RecoverySoakSuiteError : std::uint8_t {
  emptyRequirements,
  tooManyRequirements,
  incompleteAcceptanceEndpoints,
};

// A JSON document that is not shaped as the type expects: a missing key, a value of the wrong type
// or out of its integer range, or a raw string that names no case. `path` names the offending key
// ("condition.frameWidth"); it is empty when the document itself is not an object.
struct RecoverySoakJSONError {
  std::string path;
  std::string reason;

  bool operator==(const RecoverySoakJSONError&) const = default;
};

// Decoding fails either on the document's shape (before any rule is checked) or on the first rule.
using RecoverySoakDecodeError = std::variant<RecoverySoakJSONError, RecoverySoakManifestError>;

// Building a suite fails on a field of its inputs or on the suite as a whole.
using RecoverySoakSuiteInputError = std::variant<RecoverySoakManifestError, RecoverySoakSuiteError>;

std::string_view errorName(RecoverySoakManifestError error);
std::string_view errorName(RecoverySoakPolicyError error);
std::string_view errorName(RecoverySoakSuiteError error);

}  // namespace vesk::qualification
