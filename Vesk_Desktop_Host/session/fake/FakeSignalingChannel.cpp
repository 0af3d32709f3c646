/*
 * Passes scripted events to a receiving coroutine through a queue or one stored completion. A
 * receive stores its completion only when the queue is empty, and a push serves that completion
 * first, so events keep their order. Sends finish at once, with success or the scripted failure.
 */
#include "Vesk_Desktop_Host/session/fake/FakeSignalingChannel.h"

#include <utility>

namespace vesk::host {

void FakeSignalingChannel::connect(const platform::http::HttpRequest& request) {
  log_->record("signaling.connect");
  requests_.push_back(request);
  // Drops events left from the previous connection; close() keeps them for a later receive.
  queued_.clear();
  failWaiting();
}

void FakeSignalingChannel::close() {
  log_->record("signaling.close");
  ++closes_;
  failWaiting();
}

void FakeSignalingChannel::failWaiting() {
  if (!waiter_) return;
  auto waiter = std::move(*waiter_);
  // Emptied before the call, so a receive started from inside the completion can store its own
  // waiter.
  waiter_.reset();
  waiter(runtime::fail(SignalingFailure::fromSocket(session::SessionSignalingError::cancelled())));
}

runtime::Task<SignalingChannel::Outcome<SignalingEvent>> FakeSignalingChannel::receive() {
  if (!queued_.empty()) {
    Outcome<SignalingEvent> next = std::move(queued_.front());
    queued_.pop_front();
    co_return next;
  }
  std::optional<Outcome<SignalingEvent>> received = co_await runtime::awaitCompletion<Outcome<SignalingEvent>>(
      [this](runtime::Completion<Outcome<SignalingEvent>> done) { waiter_ = std::move(done); });
  if (!received) {
    // Otherwise a later push would go to this abandoned completion instead of the queue.
    waiter_.reset();
    co_return runtime::fail(SignalingFailure::fromSocket(session::SessionSignalingError::cancelled()));
  }
  co_return std::move(*received);
}

void FakeSignalingChannel::push(Outcome<SignalingEvent> event) {
  if (waiter_) {
    auto waiter = std::move(*waiter_);
    waiter_.reset();
    waiter(std::move(event));
    return;
  }
  queued_.push_back(std::move(event));
}

runtime::Task<SignalingChannel::Outcome<void>> FakeSignalingChannel::sendSessionDescription(
    session::SignedSessionDescription description) {
  log_->record("signaling.send " + description.type);
  // A failed attempt is logged but not kept, and the failure stays set until failSends() changes
  // it.
  if (sendFailure_) co_return runtime::fail(*sendFailure_);
  descriptions_.push_back(std::move(description));
  co_return Outcome<void>();
}

runtime::Task<SignalingChannel::Outcome<void>> FakeSignalingChannel::sendICECandidate(SignalingICECandidate candidate) {
  log_->record("signaling.send ice");
  if (sendFailure_) co_return runtime::fail(*sendFailure_);
  candidates_.push_back(std::move(candidate));
  co_return Outcome<void>();
}

}  // namespace vesk::host
