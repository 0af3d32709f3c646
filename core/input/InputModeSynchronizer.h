#pragma once

#include <chrono>
#include <cstdint>

#include "core/input/ApplyResult.h"
#include "core/input/InputModeAdapter.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace vesk::input {

// Puts the tablet's numbered input-mode requests in order and answers each one with what the Mac
// really did. The newest request wins: after every wait a request checks that its session and
// request number are still current (and that its task was not cancelled), and otherwise answers
// "stale_input_mode_request" without changing anything. It also remembers the last snapshot
// that belongs to the current session, for the periodic report of the observed mode.
//
// A serialised object: all its tasks run on one executor (the main thread), so its state only
// changes between suspension points; no lock is held across a wait. The synchroniser must
// outlive the tasks it hands out.
class InputModeSynchronizer {
 public:
  // `adapter` is borrowed and outlives the synchroniser. `timers` runs the wait before a second
  // attempt; its clock should keep counting while the machine sleeps. `maximumApplyAttempts` is
  // clamped to 1...2.
  InputModeSynchronizer(InputModeAdapter& adapter, runtime::Executor& timers, std::chrono::microseconds retryDelay,
                        int maximumApplyAttempts);
  InputModeSynchronizer(const InputModeSynchronizer&) = delete;
  InputModeSynchronizer& operator=(const InputModeSynchronizer&) = delete;

  // Starts a new session: every request in flight becomes stale, numbering starts afresh and the
  // observed snapshot is forgotten.
  void resetSession();

  // Applies request `requestID` for `mode`. A number below the newest accepted one is refused at
  // once; an equal or higher one overtakes whatever is in flight.
  runtime::Task<ApplyResult> apply(InputModeIntent mode, std::uint64_t requestID);

  // Reads the current source. When a request or a reset happened meanwhile, the previous
  // snapshot is returned instead: a request's own answer takes precedence over this reading.
  runtime::Task<InputSourceSnapshot> refreshObserved();

  InputSourceSnapshot lastObservedSnapshot() const { return lastObserved_; }

  std::chrono::microseconds retryDelay() const { return retryDelay_; }
  int maximumApplyAttempts() const { return maximumApplyAttempts_; }

  const InputSourceSnapshot& lastObserved() const { return lastObserved_; }
  void setLastObserved(InputSourceSnapshot snapshot) { lastObserved_ = std::move(snapshot); }
  std::uint64_t latestRequestID() const { return latestRequestID_; }
  void setLatestRequestID(std::uint64_t id) { latestRequestID_ = id; }
  std::uint64_t sessionGeneration() const { return sessionGeneration_; }
  void setSessionGeneration(std::uint64_t generation) { sessionGeneration_ = generation; }

 private:
  bool isStale(std::uint64_t generation, std::uint64_t requestID, const std::stop_token& stop) const;

  InputModeAdapter& adapter_;
  runtime::Executor& timers_;
  std::chrono::microseconds retryDelay_;
  int maximumApplyAttempts_;
  InputSourceSnapshot lastObserved_;
  std::uint64_t latestRequestID_ = 0;
  std::uint64_t sessionGeneration_ = 0;
};

}  // namespace vesk::input
