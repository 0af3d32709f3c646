/*
 * Turns the peer connection's callback operations into tasks that can be awaited. Each coroutine
 * starts one operation with a callback that forwards the answer to a `Completion`, suspends, and
 * resumes with an optional that is empty when the operation was dropped unanswered. The functions
 * share no state and impose no order on one another, so the sequence of offer, answer and
 * descriptions is the caller's to keep.
 */
#include "platform/webrtc/AsyncOperations.h"

#include <utility>

#include "core/runtime/Completion.h"

namespace vesk::platform::webrtc {
namespace {

using DescriptionResult = runtime::Result<SessionDescription, WebRTCError>;
using VoidResult = runtime::Result<void, WebRTCError>;

// Reported only if a backend dropped an operation without answering, which our backends never
// do (their relays answer for a dropped operation); it keeps the caller from waiting forever.
WebRTCError abandoned() { return WebRTCError{WebRTCErrorType::internalError, "operation abandoned"}; }

}  // namespace

// Each operation is written out in full: GCC 12 mishandles coroutine temporaries that capture
// the frame's parameters inside a nested `co_await` of another task.

runtime::Task<DescriptionResult> createOffer(std::shared_ptr<PeerConnection> connection, OfferAnswerOptions options) {
  std::optional<DescriptionResult> result = co_await runtime::awaitCompletionIgnoringCancellation<DescriptionResult>(
      [&](runtime::Completion<DescriptionResult> done) {
        // The callback copies `done` because the answer may come after this lambda has returned.
        // `connection` and `options` can be used by reference, as they live in the coroutine's
        // frame, which outlasts the wait.
        connection->createOffer(options, [done](DescriptionResult r) { done(std::move(r)); });
      });
  // Two kinds of failure stay apart: an empty optional means no answer came, while a filled one
  // may itself hold the stack's error, which is passed on as it is.
  if (!result) co_return runtime::fail(abandoned());
  co_return std::move(*result);
}

runtime::Task<DescriptionResult> createAnswer(std::shared_ptr<PeerConnection> connection, OfferAnswerOptions options) {
  std::optional<DescriptionResult> result = co_await runtime::awaitCompletionIgnoringCancellation<DescriptionResult>(
      [&](runtime::Completion<DescriptionResult> done) {
        connection->createAnswer(options, [done](DescriptionResult r) { done(std::move(r)); });
      });
  if (!result) co_return runtime::fail(abandoned());
  co_return std::move(*result);
}

runtime::Task<VoidResult> setLocalDescription(std::shared_ptr<PeerConnection> connection,
                                              SessionDescription description) {
  std::optional<VoidResult> result = co_await runtime::awaitCompletionIgnoringCancellation<VoidResult>(
      [&](runtime::Completion<VoidResult> done) {
        // `description` was taken by value into the frame, so the caller's own may be gone by the
        // time the task runs.
        connection->setLocalDescription(description, [done](VoidResult r) { done(std::move(r)); });
      });
  if (!result) co_return runtime::fail(abandoned());
  co_return std::move(*result);
}

runtime::Task<VoidResult> setRemoteDescription(std::shared_ptr<PeerConnection> connection,
                                               SessionDescription description) {
  std::optional<VoidResult> result = co_await runtime::awaitCompletionIgnoringCancellation<VoidResult>(
      [&](runtime::Completion<VoidResult> done) {
        connection->setRemoteDescription(description, [done](VoidResult r) { done(std::move(r)); });
      });
  if (!result) co_return runtime::fail(abandoned());
  co_return std::move(*result);
}

runtime::Task<VoidResult> add(std::shared_ptr<PeerConnection> connection, IceCandidate candidate) {
  std::optional<VoidResult> result = co_await runtime::awaitCompletionIgnoringCancellation<VoidResult>(
      [&](runtime::Completion<VoidResult> done) {
        connection->addIceCandidate(candidate, [done](VoidResult r) { done(std::move(r)); });
      });
  if (!result) co_return runtime::fail(abandoned());
  co_return std::move(*result);
}

runtime::Task<StatsReport> statisticsReport(std::shared_ptr<PeerConnection> connection) {
  std::optional<StatsReport> result = co_await runtime::awaitCompletionIgnoringCancellation<StatsReport>(
      [&](runtime::Completion<StatsReport> done) {
        connection->getStats([done](StatsReport r) { done(std::move(r)); });
      });
  // A report has no place for an error, so a dropped request yields an empty one, which the caller
  // cannot tell from an empty report by the stack.
  co_return result ? std::move(*result) : StatsReport{};
}

}  // namespace vesk::platform::webrtc
