#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/qualification/RecoverySoakCondition.h"
#include "core/qualification/RecoverySoakErrors.h"
#include "core/qualification/RecoverySoakOSVersion.h"
#include "core/qualification/RecoverySoakVocabulary.h"
#include "core/qualification/UUID.h"
#include "core/runtime/Result.h"

namespace vesk::qualification {

// Field rules shared by the manifest and the suite inputs.
// A revision hash is 40 or 64 lower-case hexadecimal characters (a 160-bit or 256-bit hash).
bool isValidSourceRevisionHash(std::string_view text);
// A device pseudonym is exactly 64 lower-case hexadecimal characters.
bool isValidDevicePseudonym(std::string_view text);
// A host records on macOS, a pad on iPadOS.
bool isConsistentEndpointPlatform(RecoverySoakEndpoint endpoint, RecoverySoakPlatform platform);
// A steady run carries a duration tier; a disruption run carries `recoveryCampaign`.
bool isConsistentGateScope(RecoverySoakScenario scenario, RecoverySoakGateTier tier);

// The identity and contract of one run, repeated in every observation of it. Two manifests are
// equal when all twelve fields are; the accumulator rejects observations of any other manifest.
// Invariants: every field passes the manifest checks listed at `make`.
class RecoverySoakRunManifest {
 public:
  static constexpr std::uint16_t kSchemaVersion = 1;

  // Sets `schemaVersion` to 1. Fails with the first broken rule, in this order: `invalidRunID`
  // (all-zero), `invalidRunNonce`, `invalidLifecycleEpoch`, `invalidBuildNumber` (each 0),
  // `invalidSourceRevisionHash`, `invalidDevicePseudonym`, `inconsistentEndpointPlatform`,
  // `inconsistentGateScope`, `inconsistentCandidateCondition`. The condition and OS version are
  // already valid and not checked again.
  static runtime::Result<RecoverySoakRunManifest, RecoverySoakManifestError> make(
      UUID runID, std::uint64_t runNonce, std::uint64_t lifecycleEpoch, std::uint64_t buildNumber,
      std::string sourceRevisionHash, RecoverySoakOSVersion osVersion, std::string devicePseudonym,
      RecoverySoakEndpoint endpoint, RecoverySoakCandidate candidate, RecoverySoakCondition condition,
      RecoverySoakGateTier gateTier);

  // Reads "schemaVersion" first and fails at once with `unsupportedSchemaVersion` for any value but
  // 1; then the other keys in field order (the nested OS version and condition with their own
  // checks; an absent or null "candidate" means `unspecified`), then the checks of `make`.
  static runtime::Result<RecoverySoakRunManifest, RecoverySoakDecodeError> decode(const nlohmann::json& json,
                                                                                 std::string_view path = {});

  std::uint16_t schemaVersion() const { return kSchemaVersion; }
  const UUID& runID() const { return runID_; }
  std::uint64_t runNonce() const { return runNonce_; }
  std::uint64_t lifecycleEpoch() const { return lifecycleEpoch_; }
  std::uint64_t buildNumber() const { return buildNumber_; }
  const std::string& sourceRevisionHash() const { return sourceRevisionHash_; }
  const RecoverySoakOSVersion& osVersion() const { return osVersion_; }
  const std::string& devicePseudonym() const { return devicePseudonym_; }
  RecoverySoakEndpoint endpoint() const { return endpoint_; }
  RecoverySoakCandidate candidate() const { return candidate_; }
  const RecoverySoakCondition& condition() const { return condition_; }
  RecoverySoakGateTier gateTier() const { return gateTier_; }

  bool operator==(const RecoverySoakRunManifest&) const = default;

 private:
  RecoverySoakRunManifest(UUID runID, std::uint64_t runNonce, std::uint64_t lifecycleEpoch, std::uint64_t buildNumber,
                          std::string sourceRevisionHash, RecoverySoakOSVersion osVersion, std::string devicePseudonym,
                          RecoverySoakEndpoint endpoint, RecoverySoakCandidate candidate,
                          RecoverySoakCondition condition, RecoverySoakGateTier gateTier);

  UUID runID_;
  std::uint64_t runNonce_;
  std::uint64_t lifecycleEpoch_;
  std::uint64_t buildNumber_;
  std::string sourceRevisionHash_;
  RecoverySoakOSVersion osVersion_;
  std::string devicePseudonym_;
  RecoverySoakEndpoint endpoint_;
  RecoverySoakCandidate candidate_;
  RecoverySoakCondition condition_;
  RecoverySoakGateTier gateTier_;
};

// Writes every key, "candidate" included, with enumerations as raw strings and the run identifier
// in its hyphenated text form.
void to_json(nlohmann::json& json, const RecoverySoakRunManifest& manifest);

}  // namespace vesk::qualification

template <>
struct std::hash<vesk::qualification::RecoverySoakRunManifest> {
  std::size_t operator()(const vesk::qualification::RecoverySoakRunManifest& manifest) const noexcept;
};
