#pragma once

#include <span>

#include "core/qualification/RecoverySoakGatePolicy.h"
#include "core/qualification/RecoverySoakSnapshot.h"
#include "core/qualification/RecoverySoakSuite.h"

namespace vesk::qualification {

// Judges a set of runs against a suite. Each run is matched to the requirement whose device,
// condition and tier equal its manifest's and judged with the gate evaluator; the first run for a
// requirement counts. A repeated run identifier, a second run for a settled requirement and a run
// of another build or matching no requirement are counted, and any of them fails the suite even
// when every requirement passed. Never fails itself.
class RecoverySoakSuiteEvaluator {
 public:
  static constexpr std::size_t kMaximumSnapshots = 64;

  RecoverySoakSuiteEvaluator() = delete;

  // `snapshots` in the order the runs are to be considered. More than 64 fail the suite with
  // `inputLimitExceeded` and every requirement missing, without evaluating any.
  static RecoverySoakSuiteEvaluation evaluate(std::span<const RecoverySoakSnapshot> snapshots,
                                              const RecoverySoakSuitePolicy& suitePolicy,
                                              const RecoverySoakGatePolicy& gatePolicy);
};

}  // namespace vesk::qualification
