#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/media/detail/DetailTransportReceiver.h"
#include "core/media/detail/LZFSECodec.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"

namespace vesk::media {

enum class DetailTransportWorkerError { staleAttachment };

// What the worker's scope operations fail with: the receiver's scope errors, or a caller whose
// attachment is no longer the worker's.
using DetailTransportWorkerFailure = std::variant<DetailFusionError, DetailTransportWorkerError>;

// Wraps one receiver for one channel attachment and runs the costly checks (checksum, and
// decompression for `receiveDecoded`) on `validation`, one message at a time. A message that
// arrives while one is being checked is refused at once (`receiverBackpressure`), never queued.
// Everything the checks read is checked again against the live receiver when they come back, so
// an attachment, epoch, generation or manifest change during the check is never missed.
//
// A serialised object: every call, and the tasks of both receive operations, run on one serial
// executor (the caller's). The worker, `validation` and `codec` outlive those tasks; the worker
// borrows `validation` and `codec`.
class DetailTransportReceiveWorker {
 public:
  DetailTransportReceiveWorker(runtime::Executor& validation, const LZFSECodec& codec);
  DetailTransportReceiveWorker(const DetailTransportReceiveWorker&) = delete;
  DetailTransportReceiveWorker& operator=(const DetailTransportReceiveWorker&) = delete;

  // Serves `attachment` (not 0) with a fresh receiver when `activation` is complete; otherwise
  // detaches and resets the receiver inactive.
  bool attach(std::uint64_t attachment, const DetailTransportActivation& activation);
  // Drops the attachment; the receiver goes inactive and forgets its manifest.
  bool detach(std::uint64_t attachment);
  bool updateActivation(const DetailTransportActivation& activation, std::uint64_t attachment);
  bool updateViewport(std::uint64_t attachment, std::uint64_t epoch, std::uint32_t width, std::uint32_t height);
  runtime::Result<void, DetailTransportWorkerFailure> advanceGeneration(std::uint64_t attachment,
                                                                       std::uint64_t generation,
                                                                       std::uint64_t viewportEpoch);
  runtime::Result<void, DetailTransportWorkerFailure> acceptManifest(std::uint64_t attachment,
                                                                    const DetailPlaneManifest& manifest,
                                                                    std::uint64_t now);
  bool completeSharpMeasurement(std::uint64_t attachment, std::uint64_t viewportEpoch, std::uint64_t generation,
                                std::uint64_t now);

  runtime::Task<DetailTransportReceiveResult> receive(std::uint64_t attachment, std::string label, bool isBinary,
                                                      std::vector<std::uint8_t> data);
  runtime::Task<DetailTransportDecodedReceiveResult> receiveDecoded(std::uint64_t attachment, std::string label,
                                                                    bool isBinary, std::vector<std::uint8_t> data);

  // Counts messages the caller discarded before they reached the worker.
  void noteReceiverBackpressure(std::uint64_t attachment, std::int64_t messageCount, std::int64_t bytes);

  DetailTransportTelemetrySnapshot telemetrySnapshot() const { return receiver_.telemetrySnapshot(); }
  const DetailTransportReceiver& receiver() const { return receiver_; }
  bool validationInFlight() const { return validationInFlight_; }

 private:
  struct Validated {
    DetailTransportWireValidation validation;
    std::vector<std::uint8_t> pixels;
  };
  struct Admitted {
    DetailTransportReceiveResult result;
    std::vector<std::uint8_t> pixels;  // set when decoding and accepted
  };

  bool attachedTo(std::uint64_t attachment) const { return activeAttachmentEpoch_ == attachment; }
  runtime::Task<Admitted> admit(std::uint64_t attachment, std::string label, bool isBinary,
                                std::vector<std::uint8_t> data, bool decode);
  DetailTransportReceiveResult reject(DetailTransportRejectReason reason, std::int64_t bytes);

  runtime::Executor* validation_;
  const LZFSECodec* codec_;
  DetailTransportReceiver receiver_{DetailTransportActivation::inactive};
  std::optional<std::uint64_t> activeAttachmentEpoch_;
  bool validationInFlight_ = false;
};

}  // namespace vesk::media
