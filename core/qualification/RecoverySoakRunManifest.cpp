/*
 * Checks, builds, decodes, writes and hashes run manifests. Every manifest made here goes through
 * `make`, which tests the field rules one after another and calls the private constructor only
 * when all hold. `decode` first settles the schema version, then the shape of each key, with the
 * nested OS version and condition decoding themselves, and ends in `make`. A decoding error is
 * therefore either a shape error with a key path or the first broken rule.
 */
#include "core/qualification/RecoverySoakRunManifest.h"

#include <algorithm>
#include <utility>

#include "core/qualification/RecoverySoakHash.h"
#include "core/qualification/RecoverySoakJSON.h"

namespace vesk::qualification {
namespace {

// Empty text passes, because `all_of` holds for an empty range, so callers must check the length
// themselves. Upper-case digits fail.
bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The RetinaFlow mode a candidate pins: the pad never runs RetinaFlow; the host runs the baseline in
// shadow and the c2 candidate active.
RecoverySoakRetinaFlowMode candidateRetinaFlowMode(RecoverySoakCandidate candidate, RecoverySoakEndpoint endpoint) {
  // The endpoint is tested first, so a pad gets `off` even for `c2Active`. On the host anything
  // but `c2Active` gets `shadow`; `unspecified` would too, but the caller returns before asking.
  if (endpoint == RecoverySoakEndpoint::pad) return RecoverySoakRetinaFlowMode::off;
  return candidate == RecoverySoakCandidate::c2Active ? RecoverySoakRetinaFlowMode::active
                                                      : RecoverySoakRetinaFlowMode::shadow;
}

bool conditionFitsCandidate(RecoverySoakCandidate candidate, RecoverySoakEndpoint endpoint,
                            const RecoverySoakCondition& condition) {
  // An unspecified candidate pins nothing, so any condition fits it.
  if (candidate == RecoverySoakCandidate::unspecified) return true;
  const RecoverySoakFeatureFlags& flags = condition.featureFlags();
  // A named candidate pins profile, codec and all the flags tested here, and a single difference
  // refuses the manifest. For example, a `c2Active` host whose condition says `shadow` fails, and
  // so does a `c2Active` pad whose condition says `active`.
  return condition.profile() == RecoverySoakVideoProfile::retinaNative &&
         condition.codec() == RecoverySoakCodec::stockWebRTCH264 && flags.fastLaneEnabled &&
         !flags.customCodecEnabled && !flags.detailFusionEnabled &&
         flags.retinaFlowMode == candidateRetinaFlowMode(candidate, endpoint);
}

}  // namespace

bool isValidSourceRevisionHash(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && isLowerHex(text);
}

bool isValidDevicePseudonym(std::string_view text) { return text.size() == 64 && isLowerHex(text); }

bool isConsistentEndpointPlatform(RecoverySoakEndpoint endpoint, RecoverySoakPlatform platform) {
  return (endpoint == RecoverySoakEndpoint::host && platform == RecoverySoakPlatform::macOS) ||
         (endpoint == RecoverySoakEndpoint::pad && platform == RecoverySoakPlatform::iPadOS);
}

bool isConsistentGateScope(RecoverySoakScenario scenario, RecoverySoakGateTier tier) {
  // Compares two truth values, so both mismatches fail: a steady run with `recoveryCampaign` gives
  // true == false, and a disruption run with a duration tier gives false == true.
  return (scenario == RecoverySoakScenario::steady) == (tier != RecoverySoakGateTier::recoveryCampaign);
}

// Checks nothing and only stores its arguments; the invariants rest on `make` having tested them
// first.
RecoverySoakRunManifest::RecoverySoakRunManifest(UUID runID, std::uint64_t runNonce, std::uint64_t lifecycleEpoch,
                                                 std::uint64_t buildNumber, std::string sourceRevisionHash,
                                                 RecoverySoakOSVersion osVersion, std::string devicePseudonym,
                                                 RecoverySoakEndpoint endpoint, RecoverySoakCandidate candidate,
                                                 RecoverySoakCondition condition, RecoverySoakGateTier gateTier)
    : runID_(runID),
      runNonce_(runNonce),
      lifecycleEpoch_(lifecycleEpoch),
      buildNumber_(buildNumber),
      sourceRevisionHash_(std::move(sourceRevisionHash)),
      osVersion_(osVersion),
      devicePseudonym_(std::move(devicePseudonym)),
      endpoint_(endpoint),
      candidate_(candidate),
      condition_(std::move(condition)),
      gateTier_(gateTier) {}

runtime::Result<RecoverySoakRunManifest, RecoverySoakManifestError> RecoverySoakRunManifest::make(
    UUID runID, std::uint64_t runNonce, std::uint64_t lifecycleEpoch, std::uint64_t buildNumber,
    std::string sourceRevisionHash, RecoverySoakOSVersion osVersion, std::string devicePseudonym,
    RecoverySoakEndpoint endpoint, RecoverySoakCandidate candidate, RecoverySoakCondition condition,
    RecoverySoakGateTier gateTier) {
  using E = RecoverySoakManifestError;
  // The order of these tests decides which error is reported when several rules are broken: a zero
  // nonce together with a malformed revision hash yields `invalidRunNonce`.
  if (runID.isZero()) return runtime::fail(E::invalidRunID);
  if (runNonce == 0) return runtime::fail(E::invalidRunNonce);
  if (lifecycleEpoch == 0) return runtime::fail(E::invalidLifecycleEpoch);
  if (buildNumber == 0) return runtime::fail(E::invalidBuildNumber);
  if (!isValidSourceRevisionHash(sourceRevisionHash)) return runtime::fail(E::invalidSourceRevisionHash);
  if (!isValidDevicePseudonym(devicePseudonym)) return runtime::fail(E::invalidDevicePseudonym);
  if (!isConsistentEndpointPlatform(endpoint, osVersion.platform())) return runtime::fail(E::inconsistentEndpointPlatform);
  if (!isConsistentGateScope(condition.scenario(), gateTier)) return runtime::fail(E::inconsistentGateScope);
  if (!conditionFitsCandidate(candidate, endpoint, condition)) return runtime::fail(E::inconsistentCandidateCondition);
  // The strings and the condition are moved only here, after the last test that reads them. Moving
  // them earlier would leave the tests looking at moved-from values.
  return RecoverySoakRunManifest(runID, runNonce, lifecycleEpoch, buildNumber, std::move(sourceRevisionHash),
                                 osVersion, std::move(devicePseudonym), endpoint, candidate, std::move(condition),
                                 gateTier);
}

runtime::Result<RecoverySoakRunManifest, RecoverySoakDecodeError> RecoverySoakRunManifest::decode(
    const nlohmann::json& json, std::string_view path) {
  // The version is settled before any other key is read, so a document with version 2 fails as
  // unsupported even if its remaining keys are missing or shaped differently. A value too large
  // for 16 bits fails as a shape error instead.
  VESK_SOAK_DECODE(schemaVersion, soakjson::unsignedValue<std::uint16_t>(json, "schemaVersion", path));
  if (schemaVersion != kSchemaVersion) {
    return runtime::fail(RecoverySoakDecodeError(RecoverySoakManifestError::unsupportedSchemaVersion));
  }
  VESK_SOAK_DECODE(runIDText, soakjson::stringValue(json, "runID", path));
  // Text that does not parse is a shape error at the key's path. An all-zero identifier is a
  // broken rule instead, which `make` refuses with `invalidRunID`.
  const auto runID = UUID::parse(runIDText);
  if (!runID) {
    return runtime::fail(RecoverySoakDecodeError(RecoverySoakJSONError{soakjson::joinPath(path, "runID"), "not a UUID"}));
  }
  VESK_SOAK_DECODE(runNonce, soakjson::unsignedValue<std::uint64_t>(json, "runNonce", path));
  VESK_SOAK_DECODE(lifecycleEpoch, soakjson::unsignedValue<std::uint64_t>(json, "lifecycleEpoch", path));
  VESK_SOAK_DECODE(buildNumber, soakjson::unsignedValue<std::uint64_t>(json, "buildNumber", path));
  VESK_SOAK_DECODE(sourceRevisionHash, soakjson::stringValue(json, "sourceRevisionHash", path));
  // This is a pointer into `json`, not a copy, so `json` must outlive its use on the next line.
  // Passing the joined path makes a nested error read like "osVersion.major".
  VESK_SOAK_DECODE(osVersionJSON, soakjson::member(json, "osVersion", path));
  VESK_SOAK_DECODE(osVersion, RecoverySoakOSVersion::decode(*osVersionJSON, soakjson::joinPath(path, "osVersion")));
  VESK_SOAK_DECODE(devicePseudonym, soakjson::stringValue(json, "devicePseudonym", path));
  VESK_SOAK_DECODE(endpoint, soakjson::enumValue<RecoverySoakEndpoint>(json, "endpoint", path));
  // The default stands only when the key is absent or null. A candidate of the wrong type or with
  // an unknown string still fails the decode and does not fall back to `unspecified`.
  RecoverySoakCandidate candidate = RecoverySoakCandidate::unspecified;
  if (const auto found = json.find("candidate"); found != json.end() && !found->is_null()) {
    // The macro declares `decoded` inside this block, so the value has to be copied out to
    // `candidate` to survive it.
    VESK_SOAK_DECODE(decoded, soakjson::enumValue<RecoverySoakCandidate>(json, "candidate", path));
    candidate = decoded;
  }
  VESK_SOAK_DECODE(conditionJSON, soakjson::member(json, "condition", path));
  VESK_SOAK_DECODE(condition, RecoverySoakCondition::decode(*conditionJSON, soakjson::joinPath(path, "condition")));
  VESK_SOAK_DECODE(gateTier, soakjson::enumValue<RecoverySoakGateTier>(json, "gateTier", path));
  // Field rules come after every shape check, so a document with a zero nonce and no "gateTier"
  // reports the missing key, not the nonce.
  VESK_SOAK_DECODE(manifest, make(*runID, runNonce, lifecycleEpoch, buildNumber, std::move(sourceRevisionHash),
                                  osVersion, std::move(devicePseudonym), endpoint, candidate, std::move(condition),
                                  gateTier));
  return manifest;
}

void to_json(nlohmann::json& json, const RecoverySoakRunManifest& manifest) {
  // A list made up of pairs that start with a string becomes a JSON object. The keys must stay the
  // same as those `decode` reads; the OS version and the condition are written by their own
  // conversions.
  json = nlohmann::json{
      {"schemaVersion", manifest.schemaVersion()},
      {"runID", manifest.runID().lowercaseString()},
      {"runNonce", manifest.runNonce()},
      {"lifecycleEpoch", manifest.lifecycleEpoch()},
      {"buildNumber", manifest.buildNumber()},
      {"sourceRevisionHash", manifest.sourceRevisionHash()},
      {"osVersion", manifest.osVersion()},
      {"devicePseudonym", manifest.devicePseudonym()},
      {"endpoint", rawValue(manifest.endpoint())},
      {"candidate", rawValue(manifest.candidate())},
      {"condition", manifest.condition()},
      {"gateTier", rawValue(manifest.gateTier())},
  };
}

}  // namespace vesk::qualification

std::size_t std::hash<vesk::qualification::RecoverySoakRunManifest>::operator()(
    const vesk::qualification::RecoverySoakRunManifest& m) const noexcept {
  // Covers every field that equality compares, so equal manifests hash alike. The schema version
  // is constant and tells no two manifests apart. A field added to the class but left out here
  // would only cause more collisions, as equality is defaulted.
  return vesk::qualification::hashFields(m.schemaVersion(), m.runID(), m.runNonce(), m.lifecycleEpoch(),
                                         m.buildNumber(), m.sourceRevisionHash(), m.osVersion(), m.devicePseudonym(),
                                         m.endpoint(), m.candidate(), m.condition(), m.gateTier());
}
