#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHook.h"
#include "Vesk_Desktop_Host/session/SessionRunObserver.h"
#include "core/runtime/Logger.h"

namespace vesk::qualification {

// A recovery-soak run watching one session: turns what the session tells (its attempt, its
// statistics samples with the media condition in force, recoveries, input round trips, its stop)
// into the run's events and samples on `hook`, decides when media counts as usable, writes the
// trace lines a qualification driver reads, and finishes the run's artifact when the session
// stops.
//
// Main thread only, like the session that calls it.
class RecoverySoakSessionObserver final : public host::SessionRunObserver {
 public:
  explicit RecoverySoakSessionObserver(std::shared_ptr<RecoverySoakSessionHook> hook);

  const std::shared_ptr<RecoverySoakSessionHook>& hook() const { return hook_; }

  // The run's reading of a sample taken under `condition`.
  static RecoverySoakObservedRuntimeCondition observe(const platform::webrtc::WebRTCSessionStats& sample,
                                                      const host::SessionMediaCondition& condition);

  void attemptStarted(std::uint64_t nowMicros) override;
  void attemptFailed(std::uint64_t nowMicros) override;
  // Media counts as usable once the session is connected in the run's condition with both control
  // channels open and the sample shows more frames encoded than the last such sample (the first
  // one sets the baseline); the first time is the run's "usable media ready".
  void statisticsSampled(const platform::webrtc::WebRTCSessionStats& sample,
                         const host::SessionMediaCondition& condition, std::uint64_t nowMicros) override;
  void recoveryRequested(std::uint64_t nowMicros) override;
  void inputRoundTrip(std::uint64_t hostProcessingMicros, std::uint64_t nowMicros) override;
  // Writes the stop's first trace line; the rest follows in `stopped`.
  void stopStarted() override;
  // Finishes the run as a clean stop and writes its artifact and trace lines.
  void stopped(std::uint64_t nowMicros) override;

 private:
  std::shared_ptr<RecoverySoakSessionHook> hook_;
  // The encoded-frame total of the last statistics sample that found media usable.
  std::optional<double> frameBaseline_;
  bool initialReadyRecorded_ = false;
  bool conditionMismatchTraced_ = false;
  runtime::Logger logger_{"RetinaFlow"};
};

}  // namespace vesk::qualification
