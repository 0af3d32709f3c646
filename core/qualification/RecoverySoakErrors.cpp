/*
 * Turns each error enumerator into its own spelling, so that errors which carry no payload can be
 * reported by name. Every overload uses the enumerator's numeric value as an index into a fixed
 * table, which ties the table order to the declaration order in the header.
 */
#include "core/qualification/RecoverySoakErrors.h"

#include <array>
#include <cstddef>

namespace vesk::qualification {

// Inserting or reordering an enumerator needs the same change here, or later errors report a
// neighbour's name.
std::string_view errorName(RecoverySoakManifestError error) {
  static constexpr std::array<std::string_view, 15> kNames{
      "unsupportedSchemaVersion",     "invalidRunID",
      "invalidRunNonce",              "invalidLifecycleEpoch",
      "invalidBuildNumber",           "invalidSourceRevisionHash",
      "invalidOSVersion",             "invalidDevicePseudonym",
      "inconsistentEndpointPlatform", "invalidConfigurationGeneration",
      "invalidVideoDimensions",       "inconsistentCodecFlag",
      "inconsistentScenarioRoute",    "inconsistentGateScope",
      "inconsistentCandidateCondition",
  };
  return kNames[static_cast<std::size_t>(error)];
}

std::string_view errorName(RecoverySoakPolicyError error) {
  static constexpr std::array<std::string_view, 2> kNames{"invalidCaptureConfiguration", "invalidGatePolicy"};
  return kNames[static_cast<std::size_t>(error)];
}

std::string_view errorName(RecoverySoakSuiteError error) {
  static constexpr std::array<std::string_view, 3> kNames{"emptyRequirements", "tooManyRequirements",
                                                           "incompleteAcceptanceEndpoints"};
  return kNames[static_cast<std::size_t>(error)];
}

}  // namespace vesk::qualification
