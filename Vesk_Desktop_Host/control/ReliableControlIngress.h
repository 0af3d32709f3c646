#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/Clock.h"
#include "core/runtime/Completion.h"
#include "core/runtime/ThreadAnnotations.h"
#include "wire/VeskWire_Envelope.h"

namespace vesk::host {

struct ReceivedReliableEnvelope {
  wire::VeskWire_Envelope envelope;
  runtime::Micros receivedAtMicros = 0;
};

// An ordered hand-off with one producer and one consumer that holds at most 1,024 elements the
// consumer has not taken; when full it keeps the oldest and refuses the new one. Thread-safe.
class ReliableControlStream {
 public:
  static constexpr std::size_t kCapacity = 1024;
  enum class Offer { queued, overflowed, dropped };
  // What a waiting consumer is handed: an element, or none once the stream is finished.
  struct Element {
    std::optional<ReceivedReliableEnvelope> value;
  };
  using Next = runtime::Completion<Element>;

  // `dropped` once the stream is finished or its consumer has ended.
  Offer offer(ReceivedReliableEnvelope element);
  // No more elements: a waiting consumer gets none, and so does every later `next` once the
  // queued elements are taken.
  void finish();
  // The consumer is gone; later offers are dropped.
  void endConsumer();
  // Hands `done` the oldest element, waiting for one when none is queued; none once finished.
  void next(Next done);
  // The oldest queued element, if any, without waiting.
  std::optional<ReceivedReliableEnvelope> tryTake();
  bool isFinished() const;

  std::size_t waitingCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ReceivedReliableEnvelope> elements_ VESK_GUARDED_BY(mutex_);
  std::optional<Next> waiter_ VESK_GUARDED_BY(mutex_);
  bool finished_ VESK_GUARDED_BY(mutex_) = false;
  bool consumerEnded_ VESK_GUARDED_BY(mutex_) = false;
};

// The reliable channel's crossing from the intake thread to the main thread: the open stream, if
// any, and the once-per-stream failure report. Thread-safe; the failure handler is called
// outside the lock.
class ReliableControlIngress {
 public:
  // Queues into the open stream; true when the stream was full and the element dropped. Without
  // an open stream the element is dropped silently.
  bool deliver(ReceivedReliableEnvelope element);
  // Calls the failure handler with `reason`, unless a failure was already reported since the
  // last `install`.
  void reportFailure(const std::string& reason);
  void setFailureHandler(std::function<void(const std::string&)> handler);
  // Opens a new stream (and finishes the old one); failures are reported again.
  void install(std::shared_ptr<ReliableControlStream> stream);
  // Finishes the open stream; the reported flag stays as it is.
  void finishReliableIngress();

 private:
  std::mutex mutex_;
  std::shared_ptr<ReliableControlStream> continuation_ VESK_GUARDED_BY(mutex_);
  std::function<void(const std::string&)> failureHandler_ VESK_GUARDED_BY(mutex_);
  bool failureReported_ VESK_GUARDED_BY(mutex_) = false;
};

}  // namespace vesk::host
