#pragma once

#include <shared_mutex>

#include "core/qualification/RecoverySoakAccumulator.h"
#include "core/qualification/RecoverySoakCaptureConfiguration.h"
#include "core/qualification/RecoverySoakObservation.h"
#include "core/qualification/RecoverySoakRunManifest.h"
#include "core/qualification/RecoverySoakSnapshot.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::qualification {

// The thread-safe home of one run's accumulator, for code that records from several threads.
// Calls are serialised: two `record` calls never interleave, and a `snapshot` sees either all or
// none of a `record`. It does not reorder: callers that need an order must wait for each `record`
// to return before issuing the next; the accumulator rejects late sequences and times.
// Safe to call from any thread.
class RecoverySoakCollector {
 public:
  // `captureConfiguration` comes from RecoverySoakCaptureConfiguration::make or the default.
  RecoverySoakCollector(RecoverySoakRunManifest manifest, RecoverySoakCaptureConfiguration captureConfiguration);

  RecoverySoakCollector(const RecoverySoakCollector&) = delete;
  RecoverySoakCollector& operator=(const RecoverySoakCollector&) = delete;

  RecoverySoakRecordResult record(const RecoverySoakObservation& observation);
  RecoverySoakSnapshot snapshot() const;

 private:
  mutable std::shared_mutex mutex_;
  RecoverySoakAccumulator accumulator_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::qualification
