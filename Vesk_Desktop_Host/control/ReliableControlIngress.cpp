/*
 * Carries received envelopes from a producer to one consumer through a bounded queue that the
 * ingress can swap for another. `deliver` offers each envelope to the installed stream, which
 * hands it to a waiting completion or queues it for `next` or `tryTake`. The stream takes a
 * waiting completion out under its own mutex and calls it after releasing that mutex. A replaced
 * stream is finished, so its consumer can still take what was queued.
 */
#include "Vesk_Desktop_Host/control/ReliableControlIngress.h"

#include <utility>

namespace vesk::host {

ReliableControlStream::Offer ReliableControlStream::offer(ReceivedReliableEnvelope element) {
  std::optional<Next> waiter;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || consumerEnded_) return Offer::dropped;
    // A waiter exists only while the queue is empty, because `next` parks one only then and this
    // branch serves it before anything is queued, so the direct hand-off keeps the order.
    if (waiter_) {
      waiter = std::exchange(waiter_, std::nullopt);
    } else {
      if (elements_.size() >= kCapacity) return Offer::overflowed;
      elements_.push_back(std::move(element));
      return Offer::queued;
    }
  }
  (*waiter)(Element{std::move(element)});
  return Offer::queued;
}

void ReliableControlStream::finish() {
  std::optional<Next> waiter;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    // Queued elements stay for later `next` calls; the empty answer comes only after them.
    if (elements_.empty()) waiter = std::exchange(waiter_, std::nullopt);
  }
  if (waiter) (*waiter)(Element{});
}

void ReliableControlStream::endConsumer() {
  std::lock_guard lock(mutex_);
  consumerEnded_ = true;
  elements_.clear();
  waiter_.reset();
}

void ReliableControlStream::next(Next done) {
  std::optional<ReceivedReliableEnvelope> element;
  {
    std::lock_guard lock(mutex_);
    if (!elements_.empty()) {
      element = std::move(elements_.front());
      elements_.pop_front();
    } else if (!finished_) {
      waiter_ = std::move(done);
      return;
    }
  }
  done(Element{std::move(element)});
}

std::optional<ReceivedReliableEnvelope> ReliableControlStream::tryTake() {
  std::lock_guard lock(mutex_);
  if (elements_.empty()) return std::nullopt;
  std::optional<ReceivedReliableEnvelope> element(std::move(elements_.front()));
  elements_.pop_front();
  return element;
}

bool ReliableControlStream::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::size_t ReliableControlStream::waitingCount() const {
  std::lock_guard lock(mutex_);
  return elements_.size();
}

bool ReliableControlIngress::deliver(ReceivedReliableEnvelope element) {
  std::lock_guard lock(mutex_);
  if (!continuation_) return false;
  // Only a full stream gives true; `dropped`, from a finished stream or an ended consumer, gives
  // false like a queued element.
  return continuation_->offer(std::move(element)) == ReliableControlStream::Offer::overflowed;
}

void ReliableControlIngress::reportFailure(const std::string& reason) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (failureReported_) return;
    // Set even when no handler is present, so a handler set afterwards hears only of failures
    // reported after the next `install`.
    failureReported_ = true;
    if (!failureHandler_) return;
    handler = failureHandler_;
  }
  handler(reason);
}

void ReliableControlIngress::setFailureHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  failureHandler_ = std::move(handler);
}

void ReliableControlIngress::install(std::shared_ptr<ReliableControlStream> stream) {
  std::shared_ptr<ReliableControlStream> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(continuation_, std::move(stream));
    failureReported_ = false;
  }
  if (old) old->finish();
}

void ReliableControlIngress::finishReliableIngress() {
  std::shared_ptr<ReliableControlStream> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(continuation_, nullptr);
  }
  if (old) old->finish();
}

}  // namespace vesk::host
