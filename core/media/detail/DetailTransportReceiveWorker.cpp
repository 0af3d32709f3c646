/*
 * Puts one receiver behind an attachment number and moves the costly part of checking a message
 * onto a second executor. Scope calls reach the receiver when their attachment is the current one
 * and are otherwise refused without changing it. Both receive operations go through admit, which
 * counts the message, snapshots the receiver, waits for the check and applies its outcome to the
 * live state. The working order is attach, updateViewport, acceptManifest, then messages; attach
 * empties the receiver, so the later steps must be repeated after it.
 */
#include "core/media/detail/DetailTransportReceiveWorker.h"

#include <functional>

#include "core/runtime/Completion.h"

namespace vesk::media {

using runtime::fail;
using Reason = DetailTransportRejectReason;

namespace {

// Clears the in-flight flag however the receive ends, also when its task is dropped mid-wait,
// so that a lost receive never wedges the worker.
class InFlightGuard {
 public:
  // The flag is held by reference and must outlive the guard. Guards must not overlap on one flag,
  // because the first to end would clear it for both; the busy test in admit prevents that.
  explicit InFlightGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~InFlightGuard() { flag_ = false; }
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

DetailTransportReceiveWorker::DetailTransportReceiveWorker(runtime::Executor& validation, const LZFSECodec& codec)
    : validation_(&validation), codec_(&codec) {}

// Attaching again with the same number also resets the receiver, so viewport and manifest are
// lost. The in-flight flag is left alone: a check begun under the previous attachment still
// occupies the worker until it ends.
bool DetailTransportReceiveWorker::attach(std::uint64_t attachment, const DetailTransportActivation& activation) {
  if (activation.isActive() && attachment != 0) {
    activeAttachmentEpoch_ = attachment;
    receiver_.reset(activation);
    return true;
  }
  activeAttachmentEpoch_.reset();
  receiver_.reset(DetailTransportActivation::inactive);
  return false;
}

// A late detach from an earlier attachment returns false and leaves the current one running. An
// empty optional equals no number, so a second detach also returns false.
bool DetailTransportReceiveWorker::detach(std::uint64_t attachment) {
  if (!attachedTo(attachment)) return false;
  activeAttachmentEpoch_.reset();
  receiver_.setActivation(DetailTransportActivation::inactive);
  receiver_.clearGenerationState();
  return true;
}

// An incomplete activation leaves the attachment in place, so messages are then rejected as
// inactive rather than staleAttachment, and a later call can switch the receiver on again.
bool DetailTransportReceiveWorker::updateActivation(const DetailTransportActivation& activation,
                                                    std::uint64_t attachment) {
  if (!attachedTo(attachment)) return false;
  receiver_.setActivation(activation);
  return true;
}

bool DetailTransportReceiveWorker::updateViewport(std::uint64_t attachment, std::uint64_t epoch, std::uint32_t width,
                                                  std::uint32_t height) {
  return attachedTo(attachment) && receiver_.updateViewport(epoch, width, height);
}

runtime::Result<void, DetailTransportWorkerFailure> DetailTransportReceiveWorker::advanceGeneration(
    std::uint64_t attachment, std::uint64_t generation, std::uint64_t viewportEpoch) {
  if (!attachedTo(attachment)) return fail(DetailTransportWorkerFailure(DetailTransportWorkerError::staleAttachment));
  // The receiver's own error is passed on in the same variant as staleAttachment, so callers can
  // tell a refused generation from a lost attachment.
  if (auto advanced = receiver_.advanceGeneration(generation, viewportEpoch); !advanced.ok()) {
    return fail(DetailTransportWorkerFailure(advanced.error()));
  }
  return {};
}

runtime::Result<void, DetailTransportWorkerFailure> DetailTransportReceiveWorker::acceptManifest(
    std::uint64_t attachment, const DetailPlaneManifest& manifest, std::uint64_t now) {
  if (!attachedTo(attachment)) return fail(DetailTransportWorkerFailure(DetailTransportWorkerError::staleAttachment));
  if (auto accepted = receiver_.acceptManifest(manifest, now); !accepted.ok()) {
    return fail(DetailTransportWorkerFailure(accepted.error()));
  }
  return {};
}

bool DetailTransportReceiveWorker::completeSharpMeasurement(std::uint64_t attachment, std::uint64_t viewportEpoch,
                                                            std::uint64_t generation, std::uint64_t now) {
  return attachedTo(attachment) && receiver_.completeSharpMeasurement(viewportEpoch, generation, now);
}

// Records the messages as both received and rejected, as if each had been refused here: 3 messages
// of 1,200 bytes in total add 3 and 1,200 to both records. Zero bytes are allowed, since messages
// may be empty.
void DetailTransportReceiveWorker::noteReceiverBackpressure(std::uint64_t attachment, std::int64_t messageCount,
                                                            std::int64_t bytes) {
  if (!attachedTo(attachment) || messageCount <= 0 || bytes < 0) return;
  receiver_.recordReceived(messageCount, bytes);
  receiver_.recordRejection(Reason::receiverBackpressure, bytes, messageCount);
}

DetailTransportReceiveResult DetailTransportReceiveWorker::reject(Reason reason, std::int64_t bytes) {
  receiver_.recordRejection(reason, bytes, 1);
  return reason;
}

runtime::Task<DetailTransportReceiveWorker::Admitted> DetailTransportReceiveWorker::admit(
    std::uint64_t attachment, std::string label, bool isBinary, std::vector<std::uint8_t> data, bool decode) {
  // The size is taken before the data is moved away, since later rejections need it. Counting
  // comes first so that refused messages are included in the received totals.
  const auto n = static_cast<std::int64_t>(data.size());
  receiver_.recordReceived(1, n);
  if (!attachedTo(attachment)) co_return Admitted{reject(Reason::staleAttachment, n), {}};
  // No suspension lies between this test and the guard below, so on the serial executor two calls
  // cannot both find the worker free.
  if (validationInFlight_) co_return Admitted{reject(Reason::receiverBackpressure, n), {}};

  // The check runs on the validation executor with its own copies of everything it reads. The
  // starter and the awaiter are named locals: a temporary with a non-trivial destructor inside a
  // co_await expression is not reliably destroyed once by every compiler we build with.
  std::function<void(runtime::Completion<Validated>)> starter =
      [this, snapshot = receiver_.wireSnapshot(), label = std::move(label), isBinary, bytes = std::move(data),
       decode](runtime::Completion<Validated> done) {
        // The posted job captures the codec pointer instead of this, so it does not touch worker
        // members while the caller's executor may be changing them.
        validation_->post([snapshot, label, isBinary, bytes, decode, codec = codec_, done] {
          Validated result{DetailTransportReceiver::validateWire(snapshot, label, isBinary, bytes), {}};
          if (const auto* packet = std::get_if<DetailTilePacket>(&result.validation); packet && decode) {
            auto pixels = packet->decompressedPixels(*codec);
            if (pixels.ok()) {
              result.pixels = std::move(pixels).value();
            } else {
              // Replacing the packet with a reason sends a decompression failure through
              // applyValidation, which records it like other rejections.
              result.validation = Reason::malformedPacket;
            }
          }
          done(std::move(result));
        });
      };
  std::optional<Validated> validated;
  {
    InFlightGuard inFlight(validationInFlight_);
    auto awaiter = runtime::awaitCompletion<Validated>(std::move(starter));
    validated = co_await awaiter;
  }
  // A check that never came back (its task was cancelled) counts like a lost attachment.
  if (!validated || !attachedTo(attachment)) co_return Admitted{reject(Reason::staleAttachment, n), {}};
  DetailTransportReceiveResult result = receiver_.applyValidation(std::move(validated->validation), n);
  std::vector<std::uint8_t> pixels;
  // A packet that passed the check may still be refused by the live state, for example as a
  // duplicate; its pixels are then dropped.
  if (std::holds_alternative<DetailTransportAcceptedPacket>(result)) pixels = std::move(validated->pixels);
  co_return Admitted{std::move(result), std::move(pixels)};
}

runtime::Task<DetailTransportReceiveResult> DetailTransportReceiveWorker::receive(std::uint64_t attachment,
                                                                                  std::string label, bool isBinary,
                                                                                  std::vector<std::uint8_t> data) {
  Admitted admitted = co_await admit(attachment, std::move(label), isBinary, std::move(data), false);
  co_return std::move(admitted.result);
}

runtime::Task<DetailTransportDecodedReceiveResult> DetailTransportReceiveWorker::receiveDecoded(
    std::uint64_t attachment, std::string label, bool isBinary, std::vector<std::uint8_t> data) {
  Admitted admitted = co_await admit(attachment, std::move(label), isBinary, std::move(data), true);
  if (auto* accepted = std::get_if<DetailTransportAcceptedPacket>(&admitted.result)) {
    co_return DetailTransportDecodedPacket{std::move(*accepted), std::move(admitted.pixels)};
  }
  // The result has just two alternatives, so without an accepted packet this get finds a reason
  // and cannot throw.
  co_return std::get<Reason>(admitted.result);
}

}  // namespace vesk::media
