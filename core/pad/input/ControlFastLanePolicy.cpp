/*
 * Sorts a scroll sample by its phase, plus its ID for checkpoints; a sample can be both
 * replaceable and a checkpoint, as a `changed` one with ID 16 is.
 */
#include "core/pad/input/ControlFastLanePolicy.h"

namespace vesk::input {

bool ControlFastLanePolicy::isTerminal(const RemoteScrollSample& sample) {
  return sample.phase == RemoteScrollPhase::ended || sample.phase == RemoteScrollPhase::cancelled ||
         sample.phase == RemoteScrollPhase::momentumEnded;
}

bool ControlFastLanePolicy::isCoalescible(const RemoteScrollSample& sample) {
  return sample.phase == RemoteScrollPhase::changed || sample.phase == RemoteScrollPhase::momentumChanged;
}

bool ControlFastLanePolicy::isCheckpoint(const RemoteScrollSample& sample) {
  switch (sample.phase) {
    case RemoteScrollPhase::began:
    case RemoteScrollPhase::ended:
    case RemoteScrollPhase::cancelled:
    case RemoteScrollPhase::momentumBegan:
    case RemoteScrollPhase::momentumEnded:
      return true;
    case RemoteScrollPhase::legacy:
    case RemoteScrollPhase::changed:
    case RemoteScrollPhase::momentumChanged:
      break;
  }
  // `legacy` and the two running phases get here: IDs 8 and 16 pass, 9 to 15 do not.
  return sample.sampleID % 8 == 0;
}

}  // namespace vesk::input
