#include "core/qualification/RecoverySoakCollector.h"

#include <mutex>
#include <utility>

namespace vesk::qualification {

RecoverySoakCollector::RecoverySoakCollector(RecoverySoakRunManifest manifest,
                                             RecoverySoakCaptureConfiguration captureConfiguration)
    : accumulator_(std::move(manifest), captureConfiguration) {}

RecoverySoakRecordResult RecoverySoakCollector::record(const RecoverySoakObservation& observation) {
  std::unique_lock lock(mutex_);
  return accumulator_.record(observation);
}

RecoverySoakSnapshot RecoverySoakCollector::snapshot() const {
  // Copy under the read lock and summarise outside it, so sorting the duration series never
  // holds up recording.
  std::shared_lock lock(mutex_);
  const RecoverySoakAccumulator copy = accumulator_;
  lock.unlock();
  return copy.snapshot();
}

}  // namespace vesk::qualification
