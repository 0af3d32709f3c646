/*
 * Builds the checked values that describe a qualification suite: a device, a required run and the
 * policy that groups the runs for one build. The constructors are private, so callers go through
 * the factories, which return either a finished value or the first rule broken. The stage factory
 * expands a list of devices into required runs, passes each through the condition and requirement
 * factories, and hands the collected set to the plain policy factory for the final checks. The
 * hash functions at the end let devices and requirements serve as keys in unordered containers.
 */
#include "core/qualification/RecoverySoakSuite.h"

#include <array>
#include <utility>

#include "core/qualification/RecoverySoakHash.h"
#include "core/qualification/RecoverySoakRunManifest.h"

namespace vesk::qualification {
namespace {

using E = RecoverySoakManifestError;

// Holds the device rules shared by both factories below, so a device and a requirement refuse the
// same inputs in the same order. Returns the first rule broken, or nothing when the device is
// acceptable.
std::optional<E> identityError(RecoverySoakEndpoint endpoint, const RecoverySoakOSVersion& osVersion,
                               const std::string& devicePseudonym) {
  if (!isValidDevicePseudonym(devicePseudonym)) return E::invalidDevicePseudonym;
  if (!isConsistentEndpointPlatform(endpoint, osVersion.platform())) return E::inconsistentEndpointPlatform;
  return std::nullopt;
}

}  // namespace

runtime::Result<RecoverySoakSuiteEndpointIdentity, RecoverySoakManifestError> RecoverySoakSuiteEndpointIdentity::make(
    RecoverySoakEndpoint endpoint, RecoverySoakOSVersion osVersion, std::string devicePseudonym) {
  // The check reads the pseudonym by reference, so it has to come before the move into the
  // constructor.
  if (const auto error = identityError(endpoint, osVersion, devicePseudonym)) return runtime::fail(*error);
  return RecoverySoakSuiteEndpointIdentity(endpoint, osVersion, std::move(devicePseudonym));
}

runtime::Result<RecoverySoakSuiteRequirement, RecoverySoakManifestError> RecoverySoakSuiteRequirement::make(
    RecoverySoakEndpoint endpoint, RecoverySoakOSVersion osVersion, std::string devicePseudonym,
    RecoverySoakCondition condition, RecoverySoakGateTier gateTier) {
  if (const auto error = identityError(endpoint, osVersion, devicePseudonym)) return runtime::fail(*error);
  // The tier is compared with the condition's scenario only once the device has passed, so a run
  // with both a bad pseudonym and an unfitting tier reports the pseudonym.
  if (!isConsistentGateScope(condition.scenario(), gateTier)) return runtime::fail(E::inconsistentGateScope);
  return RecoverySoakSuiteRequirement(endpoint, osVersion, std::move(devicePseudonym), std::move(condition), gateTier);
}

runtime::Result<RecoverySoakSuitePolicy, RecoverySoakSuiteInputError> RecoverySoakSuitePolicy::make(
    std::uint64_t buildNumber, std::string sourceRevisionHash, std::set<RecoverySoakSuiteRequirement> requirements) {
  // Manifest errors and suite errors are different enumerations; both are wrapped in the input
  // error so that callers handle a single error type.
  if (buildNumber == 0) return runtime::fail(RecoverySoakSuiteInputError(E::invalidBuildNumber));
  if (!isValidSourceRevisionHash(sourceRevisionHash)) {
    return runtime::fail(RecoverySoakSuiteInputError(E::invalidSourceRevisionHash));
  }
  if (requirements.empty()) return runtime::fail(RecoverySoakSuiteInputError(RecoverySoakSuiteError::emptyRequirements));
  // The set has already merged equal requirements, so the limit counts distinct ones: 64 are
  // accepted and 65 refused.
  if (requirements.size() > kMaximumRequirements) {
    return runtime::fail(RecoverySoakSuiteInputError(RecoverySoakSuiteError::tooManyRequirements));
  }
  return RecoverySoakSuitePolicy(buildNumber, std::move(sourceRevisionHash), std::move(requirements),
                                 RecoverySoakSuiteScope::custom);
}

runtime::Result<RecoverySoakSuitePolicy, RecoverySoakSuiteInputError> RecoverySoakSuitePolicy::forAcceptanceStage(
    RecoverySoakAcceptanceStage stage, std::uint64_t buildNumber, std::string sourceRevisionHash,
    const std::set<RecoverySoakSuiteEndpointIdentity>& endpoints, RecoverySoakVideoProfile profile,
    std::uint32_t frameWidth, std::uint32_t frameHeight, RecoverySoakCodec codec,
    std::uint64_t configurationGeneration, RecoverySoakFeatureFlags featureFlags,
    RecoverySoakThermalState thermalState) {
  // Only the presence of each kind matters, so several hosts or pads are fine. An empty device set
  // leaves both flags false and is refused here, before the build number or any condition is
  // looked at.
  bool hasHost = false;
  bool hasPad = false;
  for (const auto& identity : endpoints) {
    hasHost = hasHost || identity.endpoint() == RecoverySoakEndpoint::host;
    hasPad = hasPad || identity.endpoint() == RecoverySoakEndpoint::pad;
  }
  if (!hasHost || !hasPad) {
    return runtime::fail(RecoverySoakSuiteInputError(RecoverySoakSuiteError::incompleteAcceptanceEndpoints));
  }
  const RecoverySoakGateTier durationTier = stage == RecoverySoakAcceptanceStage::qualificationTwoHours
                                                ? RecoverySoakGateTier::twoHours
                                                : RecoverySoakGateTier::eightHours;

  std::set<RecoverySoakSuiteRequirement> requirements;
  for (const auto& identity : endpoints) {
    // Builds one requirement for the current device and stores it, or returns the error that
    // stopped it. It captures the loop's device by reference and is only called within the same
    // iteration.
    const auto add = [&](RecoverySoakRoute route, RecoverySoakScenario scenario,
                         RecoverySoakGateTier tier) -> std::optional<RecoverySoakSuiteInputError> {
      // The shared fields are checked before the identity's, as the condition rules come first.
      auto condition = RecoverySoakCondition::make(route, scenario, profile, frameWidth, frameHeight, codec,
                                                   configurationGeneration, featureFlags, thermalState);
      if (!condition) return RecoverySoakSuiteInputError(condition.error());
      auto requirement = RecoverySoakSuiteRequirement::make(identity.endpoint(), identity.osVersion(),
                                                            identity.devicePseudonym(), *condition, tier);
      if (!requirement) return RecoverySoakSuiteInputError(requirement.error());
      requirements.insert(std::move(requirement).value());
      return std::nullopt;
    };
    // Three routes with three scenarios give nine runs, and the UDP-blocked run below makes ten.
    // Seven devices would therefore yield 70 requirements, which the policy factory refuses only
    // after all of them are built.
    for (RecoverySoakRoute route : {RecoverySoakRoute::p2p, RecoverySoakRoute::turnUDP, RecoverySoakRoute::turnTLS}) {
      for (const auto& [scenario, tier] : std::array{
               std::pair{RecoverySoakScenario::steady, durationTier},
               std::pair{RecoverySoakScenario::foregroundRecovery, RecoverySoakGateTier::recoveryCampaign},
               std::pair{RecoverySoakScenario::networkTransition, RecoverySoakGateTier::recoveryCampaign},
           }) {
        if (auto error = add(route, scenario, tier)) return runtime::fail(*error);
      }
    }
    // TURN over TLS runs on TCP, so it can still carry a session while UDP is blocked; the other
    // routes get no such run.
    if (auto error = add(RecoverySoakRoute::turnTLS, RecoverySoakScenario::udpBlocked,
                         RecoverySoakGateTier::recoveryCampaign)) {
      return runtime::fail(*error);
    }
  }

  // The build number, revision hash and requirement limit are checked last, so a device or
  // condition error is reported ahead of them.
  auto policy = make(buildNumber, std::move(sourceRevisionHash), std::move(requirements));
  if (!policy) return runtime::fail(policy.error());
  // The plain factory marks its result as custom, so the stage's scope is written over it
  // afterwards. The tier choice above tests for the other stage: a third stage would get the
  // eight-hour tier but the qualification scope, so extend both together.
  policy->scope_ = stage == RecoverySoakAcceptanceStage::acceptanceEightHours ? RecoverySoakSuiteScope::f2Acceptance
                                                                              : RecoverySoakSuiteScope::f2Qualification;
  return policy;
}

}  // namespace vesk::qualification

// Hashes the same three fields that equality compares, so equal devices hash alike. A field added
// to the class belongs here too.
std::size_t std::hash<vesk::qualification::RecoverySoakSuiteEndpointIdentity>::operator()(
    const vesk::qualification::RecoverySoakSuiteEndpointIdentity& identity) const noexcept {
  return vesk::qualification::hashFields(identity.endpoint(), identity.osVersion(), identity.devicePseudonym());
}

// Covers all five fields of the requirement; two runs on one device that differ only in condition
// or tier are separate keys.
std::size_t std::hash<vesk::qualification::RecoverySoakSuiteRequirement>::operator()(
    const vesk::qualification::RecoverySoakSuiteRequirement& r) const noexcept {
  return vesk::qualification::hashFields(r.endpoint(), r.osVersion(), r.devicePseudonym(), r.condition(),
                                         r.gateTier());
}
