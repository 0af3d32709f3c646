#pragma once

#include "core/qualification/RecoverySoakGateEvaluation.h"
#include "core/qualification/RecoverySoakGatePolicy.h"
#include "core/qualification/RecoverySoakSnapshot.h"
#include "core/qualification/RecoverySoakVocabulary.h"

namespace vesk::qualification {

// Judges one run's snapshot against a gate policy. A steady run is held to connected time,
// sample coverage, frame rate, frame timing, drops and input (pad) or CPU (host), and memory; a
// disruption run to connection success, recoveries, reconnect time and scenario evidence. Any
// decisive failure fails the run; failures that only show missing evidence leave it at
// `insufficientEvidence` (or `failed` when it was finalized more than once). Never fails itself:
// every problem of the run is a member of `failures`.
class RecoverySoakGateEvaluator {
 public:
  RecoverySoakGateEvaluator() = delete;

  static RecoverySoakGateEvaluation evaluate(const RecoverySoakSnapshot& snapshot,
                                             const RecoverySoakGatePolicy& policy);

  // Whether `failure` fails a run on its own.
  static bool isDecisive(RecoverySoakGateFailure failure);
};

}  // namespace vesk::qualification
