#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/qualification/RecoverySoakCondition.h"
#include "core/qualification/RecoverySoakErrors.h"
#include "core/qualification/RecoverySoakOSVersion.h"
#include "core/qualification/RecoverySoakVocabulary.h"
#include "core/runtime/Result.h"

namespace vesk::qualification {

// One device taking part in a suite. Invariants: a valid pseudonym and a host on macOS or a pad
// on iPadOS.
class RecoverySoakSuiteEndpointIdentity {
 public:
  // Checks, in order, `invalidDevicePseudonym` and `inconsistentEndpointPlatform`.
  static runtime::Result<RecoverySoakSuiteEndpointIdentity, RecoverySoakManifestError> make(
      RecoverySoakEndpoint endpoint, RecoverySoakOSVersion osVersion, std::string devicePseudonym);

  RecoverySoakEndpoint endpoint() const { return endpoint_; }
  const RecoverySoakOSVersion& osVersion() const { return osVersion_; }
  const std::string& devicePseudonym() const { return devicePseudonym_; }

  auto operator<=>(const RecoverySoakSuiteEndpointIdentity&) const = default;
  bool operator==(const RecoverySoakSuiteEndpointIdentity&) const = default;

 private:
  RecoverySoakSuiteEndpointIdentity(RecoverySoakEndpoint endpoint, RecoverySoakOSVersion osVersion,
                                    std::string devicePseudonym)
      : endpoint_(endpoint), osVersion_(osVersion), devicePseudonym_(std::move(devicePseudonym)) {}

  RecoverySoakEndpoint endpoint_;
  RecoverySoakOSVersion osVersion_;
  std::string devicePseudonym_;
};

// One required run: a device, an exact condition and a gate tier. Invariants: those of the
// identity, and a tier that fits the condition's scenario.
class RecoverySoakSuiteRequirement {
 public:
  // Checks, in order, `invalidDevicePseudonym`, `inconsistentEndpointPlatform` and
  // `inconsistentGateScope`. The condition is already valid.
  static runtime::Result<RecoverySoakSuiteRequirement, RecoverySoakManifestError> make(
      RecoverySoakEndpoint endpoint, RecoverySoakOSVersion osVersion, std::string devicePseudonym,
      RecoverySoakCondition condition, RecoverySoakGateTier gateTier);

  RecoverySoakEndpoint endpoint() const { return endpoint_; }
  const RecoverySoakOSVersion& osVersion() const { return osVersion_; }
  const std::string& devicePseudonym() const { return devicePseudonym_; }
  const RecoverySoakCondition& condition() const { return condition_; }
  RecoverySoakGateTier gateTier() const { return gateTier_; }

  auto operator<=>(const RecoverySoakSuiteRequirement&) const = default;
  bool operator==(const RecoverySoakSuiteRequirement&) const = default;

 private:
  RecoverySoakSuiteRequirement(RecoverySoakEndpoint endpoint, RecoverySoakOSVersion osVersion,
                               std::string devicePseudonym, RecoverySoakCondition condition,
                               RecoverySoakGateTier gateTier)
      : endpoint_(endpoint),
        osVersion_(osVersion),
        devicePseudonym_(std::move(devicePseudonym)),
        condition_(std::move(condition)),
        gateTier_(gateTier) {}

  RecoverySoakEndpoint endpoint_;
  RecoverySoakOSVersion osVersion_;
  std::string devicePseudonym_;
  RecoverySoakCondition condition_;
  RecoverySoakGateTier gateTier_;
};

// The build under test and the runs that qualify it. Invariants: a build number that is not 0, a
// valid revision hash and 1 to 64 requirements.
class RecoverySoakSuitePolicy {
 public:
  static constexpr std::size_t kMaximumRequirements = 64;

  // A hand-picked suite, scope `custom`. Checks, in order: `invalidBuildNumber`,
  // `invalidSourceRevisionHash`, `emptyRequirements`, `tooManyRequirements`.
  static runtime::Result<RecoverySoakSuitePolicy, RecoverySoakSuiteInputError> make(
      std::uint64_t buildNumber, std::string sourceRevisionHash, std::set<RecoverySoakSuiteRequirement> requirements);

  // The standard suite of a stage for the given devices, which must include at least one host and
  // one pad: per device, on each route one steady run of the stage's duration tier and one
  // foreground-recovery and one network-transition campaign, plus one UDP-blocked campaign on
  // TURN over TLS; ten runs per device, so at most six devices fit. Every run shares the given
  // video and feature configuration. Scope `f2Qualification` for the two-hour stage and
  // `f2Acceptance` for the eight-hour one.
  static runtime::Result<RecoverySoakSuitePolicy, RecoverySoakSuiteInputError> forAcceptanceStage(
      RecoverySoakAcceptanceStage stage, std::uint64_t buildNumber, std::string sourceRevisionHash,
      const std::set<RecoverySoakSuiteEndpointIdentity>& endpoints, RecoverySoakVideoProfile profile,
      std::uint32_t frameWidth, std::uint32_t frameHeight, RecoverySoakCodec codec,
      std::uint64_t configurationGeneration, RecoverySoakFeatureFlags featureFlags,
      RecoverySoakThermalState thermalState);

  std::uint64_t buildNumber() const { return buildNumber_; }
  const std::string& sourceRevisionHash() const { return sourceRevisionHash_; }
  const std::set<RecoverySoakSuiteRequirement>& requirements() const { return requirements_; }
  RecoverySoakSuiteScope scope() const { return scope_; }

  bool operator==(const RecoverySoakSuitePolicy&) const = default;

 private:
  RecoverySoakSuitePolicy(std::uint64_t buildNumber, std::string sourceRevisionHash,
                          std::set<RecoverySoakSuiteRequirement> requirements, RecoverySoakSuiteScope scope)
      : buildNumber_(buildNumber),
        sourceRevisionHash_(std::move(sourceRevisionHash)),
        requirements_(std::move(requirements)),
        scope_(scope) {}

  std::uint64_t buildNumber_;
  std::string sourceRevisionHash_;
  std::set<RecoverySoakSuiteRequirement> requirements_;
  RecoverySoakSuiteScope scope_;
};

// The verdict on a suite: which requirements are missing, incomplete or failed, and how many runs
// did not count.
struct RecoverySoakSuiteEvaluation {
  RecoverySoakSuiteScope scope = RecoverySoakSuiteScope::custom;
  RecoverySoakGateStatus status = RecoverySoakGateStatus::insufficientEvidence;
  std::set<RecoverySoakSuiteRequirement> missingRequirements;
  std::set<RecoverySoakSuiteRequirement> incompleteRequirements;
  std::set<RecoverySoakSuiteRequirement> failedRequirements;
  // Runs whose run identifier had already been seen.
  std::uint64_t duplicateRunIDCount = 0;
  // Runs for a requirement that an earlier run already settled.
  std::uint64_t duplicateRequirementRunCount = 0;
  // Runs of another build or revision, or matching no requirement.
  std::uint64_t unexpectedRunCount = 0;
  // More snapshots than a suite can hold were given; nothing was evaluated.
  bool inputLimitExceeded = false;

  bool operator==(const RecoverySoakSuiteEvaluation&) const = default;
};

}  // namespace vesk::qualification

template <>
struct std::hash<vesk::qualification::RecoverySoakSuiteEndpointIdentity> {
  std::size_t operator()(const vesk::qualification::RecoverySoakSuiteEndpointIdentity& identity) const noexcept;
};

template <>
struct std::hash<vesk::qualification::RecoverySoakSuiteRequirement> {
  std::size_t operator()(const vesk::qualification::RecoverySoakSuiteRequirement& requirement) const noexcept;
};
