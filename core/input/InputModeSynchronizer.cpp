/*
 * Carries out input-mode requests through the adapter, with at most one retry after a delay. Each
 * coroutine notes the session generation and request number before its first adapter call and
 * compares them after each wait, since other tasks may have changed them meanwhile. Only a request
 * that is still current may write the observed snapshot, so an overtaken one cannot overwrite
 * newer state.
 */
#include "core/input/InputModeSynchronizer.h"

#include <algorithm>

#include "core/runtime/Sleep.h"

namespace vesk::input {

InputModeSynchronizer::InputModeSynchronizer(InputModeAdapter& adapter, runtime::Executor& timers,
                                             std::chrono::microseconds retryDelay, int maximumApplyAttempts)
    : adapter_(adapter),
      timers_(timers),
      retryDelay_(retryDelay),
      maximumApplyAttempts_(std::clamp(maximumApplyAttempts, 1, 2)) {}

void InputModeSynchronizer::resetSession() {
  // Needed beside the number reset: request 1 of the old session would otherwise look current once
  // the new session reaches its own request 1.
  ++sessionGeneration_;  // unsigned: wraps from the largest value to 0
  latestRequestID_ = 0;
  lastObserved_ = InputSourceSnapshot::empty();
}

bool InputModeSynchronizer::isStale(std::uint64_t generation, std::uint64_t requestID,
                                    const std::stop_token& stop) const {
  return generation != sessionGeneration_ || requestID != latestRequestID_ || stop.stop_requested();
}

runtime::Task<ApplyResult> InputModeSynchronizer::apply(InputModeIntent mode, std::uint64_t requestID) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  // After request 5, number 4 is refused but 5 is accepted again. A refused request changes
  // nothing and never reaches the adapter.
  if (requestID < latestRequestID_ || stop.stop_requested()) co_return ApplyResult::failed(kStaleInputModeRequest);
  latestRequestID_ = requestID;
  const std::uint64_t generation = sessionGeneration_;

  const ApplyResult first = co_await adapter_.apply(mode);
  if (isStale(generation, requestID, stop)) co_return ApplyResult::failed(kStaleInputModeRequest);

  // A reported success is not enough: the snapshot must show the requested mode, so an `uncertain`
  // reading leads to the retry or the mismatch.
  if (const auto* applied = first.asApplied(); applied && corresponds(applied->snapshot.mode, mode)) {
    lastObserved_ = applied->snapshot;
    co_return first;
  }

  if (maximumApplyAttempts_ == 1) {
    if (const auto* applied = first.asApplied()) {
      lastObserved_ = applied->snapshot;
      co_return ApplyResult::mismatch(mode, applied->snapshot);
    }
    if (const auto* mismatch = first.asMismatch()) lastObserved_ = mismatch->observed;
    co_return first;  // unavailable and failed leave the observed snapshot alone
  }

  // Every other first outcome comes here, including an unavailable source, which may appear by the
  // second attempt.
  const runtime::SleepOutcome slept = co_await runtime::sleepFor(timers_, retryDelay_);
  if (slept == runtime::SleepOutcome::cancelled) {
    co_return ApplyResult::failed(kInputModeRetryCancelled);
  }
  // Without this check, a request overtaken during the delay would switch the Mac away from the
  // newer request's mode.
  if (isStale(generation, requestID, stop)) co_return ApplyResult::failed(kStaleInputModeRequest);

  const ApplyResult second = co_await adapter_.apply(mode);
  if (isStale(generation, requestID, stop)) co_return ApplyResult::failed(kStaleInputModeRequest);

  InputSourceSnapshot fresh = co_await adapter_.currentSnapshot();
  if (isStale(generation, requestID, stop)) co_return ApplyResult::failed(kStaleInputModeRequest);
  lastObserved_ = fresh;

  // The fresh reading decides: a second attempt that reported a failure but left the Mac in the
  // requested mode still counts as applied, and a failure otherwise is reported as a mismatch.
  if (corresponds(fresh.mode, mode)) co_return ApplyResult::applied(std::move(fresh));
  // Reached only when the fresh mode is not the requested one, so a missing source is still
  // reported as such.
  if (second.asUnavailable()) co_return second;
  co_return ApplyResult::mismatch(mode, std::move(fresh));
}

runtime::Task<InputSourceSnapshot> InputModeSynchronizer::refreshObserved() {
  const std::stop_token stop = co_await runtime::currentStopToken();
  const std::uint64_t generation = sessionGeneration_;
  // The number is only read, not advanced, so a refresh never makes a running request stale.
  const std::uint64_t requestID = latestRequestID_;
  InputSourceSnapshot snapshot = co_await adapter_.currentSnapshot();
  if (generation != sessionGeneration_ || requestID != latestRequestID_ || stop.stop_requested()) {
    // Returns the value as it is now, which a newer request may have set or a reset may have
    // emptied.
    co_return lastObserved_;
  }
  lastObserved_ = snapshot;
  co_return snapshot;
}

}  // namespace vesk::input
