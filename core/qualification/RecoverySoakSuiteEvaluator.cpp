/*
 * Reduces a batch of run snapshots to one suite verdict in two passes. The first pass takes the
 * snapshots in order, and each one is either counted as a duplicate or unexpected run or gives its
 * requirement a gate status. The second pass walks the policy's requirements and sorts those that
 * did not pass into missing, failed or incomplete. The final status follows from the counters and
 * those sets.
 */
#include "core/qualification/RecoverySoakSuiteEvaluator.h"

#include <map>

#include "core/qualification/RecoverySoakGateEvaluator.h"
#include "core/qualification/SaturatingCounter.h"

namespace vesk::qualification {
namespace {

// Compares all five fields of a requirement. The build number and revision belong to the policy
// instead, and the caller checks them first.
bool matches(const RecoverySoakSuiteRequirement& requirement, const RecoverySoakRunManifest& manifest) {
  return requirement.endpoint() == manifest.endpoint() && requirement.osVersion() == manifest.osVersion() &&
         requirement.devicePseudonym() == manifest.devicePseudonym() &&
         requirement.condition() == manifest.condition() && requirement.gateTier() == manifest.gateTier();
}

}  // namespace

RecoverySoakSuiteEvaluation RecoverySoakSuiteEvaluator::evaluate(std::span<const RecoverySoakSnapshot> snapshots,
                                                                 const RecoverySoakSuitePolicy& suitePolicy,
                                                                 const RecoverySoakGatePolicy& gatePolicy) {
  RecoverySoakSuiteEvaluation evaluation;
  evaluation.scope = suitePolicy.scope();
  if (snapshots.size() > kMaximumSnapshots) {
    evaluation.status = RecoverySoakGateStatus::failed;
    evaluation.missingRequirements = suitePolicy.requirements();
    evaluation.inputLimitExceeded = true;
    return evaluation;
  }

  std::set<UUID> seenRunIDs;
  std::map<RecoverySoakSuiteRequirement, RecoverySoakGateStatus> statuses;
  for (const RecoverySoakSnapshot& snapshot : snapshots) {
    const RecoverySoakRunManifest& manifest = snapshot.manifest;
    // The identifier is recorded before any other check, so a run of the wrong build still uses it
    // up: a later snapshot with the same identifier counts as a duplicate.
    if (!seenRunIDs.insert(manifest.runID()).second) {
      (void)saturatingIncrement(evaluation.duplicateRunIDCount);
      continue;
    }
    if (manifest.buildNumber() != suitePolicy.buildNumber() ||
        manifest.sourceRevisionHash() != suitePolicy.sourceRevisionHash()) {
      (void)saturatingIncrement(evaluation.unexpectedRunCount);
      continue;
    }
    const RecoverySoakSuiteRequirement* requirement = nullptr;
    for (const auto& candidate : suitePolicy.requirements()) {
      if (matches(candidate, manifest)) {
        requirement = &candidate;
        break;
      }
    }
    if (!requirement) {
      (void)saturatingIncrement(evaluation.unexpectedRunCount);
      continue;
    }
    // The first verdict stands whatever it was. If a failed run is followed by a passing one, the
    // requirement stays failed and the second run is counted.
    if (statuses.contains(*requirement)) {
      (void)saturatingIncrement(evaluation.duplicateRequirementRunCount);
      continue;
    }
    statuses.emplace(*requirement, RecoverySoakGateEvaluator::evaluate(snapshot, gatePolicy).status);
  }

  for (const auto& requirement : suitePolicy.requirements()) {
    const auto found = statuses.find(requirement);
    if (found == statuses.end()) {
      evaluation.missingRequirements.insert(requirement);
    } else if (found->second == RecoverySoakGateStatus::failed) {
      evaluation.failedRequirements.insert(requirement);
    } else if (found->second == RecoverySoakGateStatus::insufficientEvidence) {
      evaluation.incompleteRequirements.insert(requirement);
    }
  }

  // Failure outranks missing evidence: one missing requirement alone gives insufficient evidence,
  // but together with one unexpected run the suite fails. With no snapshots, everything is missing
  // and the result is insufficient evidence, as a policy holds at least one requirement.
  if (evaluation.duplicateRunIDCount != 0 || evaluation.duplicateRequirementRunCount != 0 ||
      evaluation.unexpectedRunCount != 0 || !evaluation.failedRequirements.empty()) {
    evaluation.status = RecoverySoakGateStatus::failed;
  } else if (!evaluation.missingRequirements.empty() || !evaluation.incompleteRequirements.empty()) {
    evaluation.status = RecoverySoakGateStatus::insufficientEvidence;
  } else {
    evaluation.status = RecoverySoakGateStatus::passed;
  }
  return evaluation;
}

}  // namespace vesk::qualification
