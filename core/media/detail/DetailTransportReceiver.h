#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/media/detail/DetailFusionError.h"
#include "core/media/detail/DetailFusionReceiverGate.h"
#include "core/media/detail/DetailPlaneManifest.h"
#include "core/media/detail/DetailTilePacket.h"
#include "core/media/detail/DetailTransportActivation.h"
#include "core/media/detail/DetailTransportRejectReason.h"
#include "core/media/detail/DetailTransportTelemetry.h"
#include "core/runtime/Result.h"

namespace vesk::media {

// The receiving side's current viewport in pixels.
struct DetailTransportViewportBounds {
  std::uint64_t epoch = 0;
  std::uint32_t widthPixels = 0;
  std::uint32_t heightPixels = 0;

  friend constexpr bool operator==(const DetailTransportViewportBounds&, const DetailTransportViewportBounds&) = default;
};

// A packet the receiver accepted; `requiresAtlasInvalidation` is always false.
struct DetailTransportAcceptedPacket {
  DetailTilePacket packet;
  bool requiresAtlasInvalidation = false;

  friend bool operator==(const DetailTransportAcceptedPacket&, const DetailTransportAcceptedPacket&) = default;
};

// An accepted packet with its uncompressed BGRA pixels (rows without padding).
struct DetailTransportDecodedPacket {
  DetailTransportAcceptedPacket accepted;
  std::vector<std::uint8_t> compactBGRA;

  friend bool operator==(const DetailTransportDecodedPacket&, const DetailTransportDecodedPacket&) = default;
};

using DetailTransportReceiveResult = std::variant<DetailTransportAcceptedPacket, DetailTransportRejectReason>;
using DetailTransportDecodedReceiveResult = std::variant<DetailTransportDecodedPacket, DetailTransportRejectReason>;

// The outcome of the checks that need only a snapshot of the receiver: the parsed packet, or why not.
using DetailTransportWireValidation = std::variant<DetailTilePacket, DetailTransportRejectReason>;

// A time-to-sharp measurement under way: from the manifest's acceptance until every target tile
// and every target byte has arrived.
struct PendingSharpMeasurement {
  std::uint64_t viewportEpoch = 0;
  std::uint64_t generation = 0;
  std::uint64_t startedAtMicros = 0;

  friend constexpr bool operator==(const PendingSharpMeasurement&, const PendingSharpMeasurement&) = default;
};

// The tablet's end of the detail channel: decides for every message whether it is a tile of the
// plane now awaited and may be drawn, or why not; remembers the tiles accepted in the current
// generation; keeps the newest viewport epoch and generation; measures time to sharp. Malformed
// input of any kind ends as a rejection, never a crash. A plain value with one owner; callers pass
// monotonic microseconds.
class DetailTransportReceiver {
 public:
  // What the wire checks read, taken at once so that they can run elsewhere.
  struct WireSnapshot {
    DetailTransportActivation activation;
    std::optional<DetailTransportViewportBounds> viewport;
    std::uint64_t gateGeneration = 0;
    std::optional<DetailPlaneManifest> activeManifest;
  };

  explicit DetailTransportReceiver(const DetailTransportActivation& activation) : activation_(activation) {}

  // Stores the switch; an incomplete one forgets the manifest and the measurement, so every tile
  // is refused until a new manifest arrives. Gate, viewport and accepted tiles are kept.
  void setActivation(const DetailTransportActivation& activation);
  // Starts over: gate (0, 0), no viewport, nothing accepted. The telemetry is kept.
  void reset(const DetailTransportActivation& activation);
  // A newer epoch with sides 1 ... 16,384 becomes the viewport (generation 0, nothing accepted);
  // anything else returns false and changes nothing.
  bool updateViewport(std::uint64_t epoch, std::uint32_t width, std::uint32_t height);
  // `staleViewport` for another epoch, `staleGeneration` unless newer; otherwise the gate moves
  // on and no manifest is accepted for that generation.
  runtime::Result<void, DetailFusionError> advanceGeneration(std::uint64_t generation, std::uint64_t viewportEpoch);
  // As `advanceGeneration` for the manifest's epoch and generation; then the manifest is active
  // and a time-to-sharp measurement starts at `now`.
  runtime::Result<void, DetailFusionError> acceptManifest(const DetailPlaneManifest& manifest, std::uint64_t now);
  // Records the time to sharp once every target tile and byte of the current manifest arrived;
  // true once per measurement.
  bool completeSharpMeasurement(std::uint64_t viewportEpoch, std::uint64_t generation, std::uint64_t now);

  // Counts the message, runs the wire checks and applies them to the live state.
  DetailTransportReceiveResult receive(std::string_view label, bool isBinary, std::span<const std::uint8_t> data);

  DetailTransportTelemetrySnapshot telemetrySnapshot() const { return telemetry_.snapshot(0, 0); }

  // The steps of `receive`, for a caller that runs the wire checks elsewhere (the worker).
  WireSnapshot wireSnapshot() const { return {activation_, viewport_, gate_.generation, activeManifest_}; }
  static DetailTransportWireValidation validateWire(const WireSnapshot& snapshot, std::string_view label,
                                                    bool isBinary, std::span<const std::uint8_t> data);
  // Re-checks a validation against the live state; every rejection is recorded with `bytes`.
  DetailTransportReceiveResult applyValidation(DetailTransportWireValidation validation, std::int64_t bytes);
  void recordReceived(std::int64_t count, std::int64_t bytes) { telemetry_.recordReceived(count, bytes); }
  void recordRejection(DetailTransportRejectReason reason, std::int64_t bytes, std::int64_t count) {
    telemetry_.recordRejection(reason, bytes, count);
  }
  // Forgets the manifest and the measurement of the current generation.
  void clearGenerationState();

  const DetailTransportActivation& activation() const { return activation_; }
  const DetailFusionReceiverGate& gate() const { return gate_; }
  const std::optional<DetailTransportViewportBounds>& viewport() const { return viewport_; }
  const std::unordered_set<DetailTileIdentity>& acceptedIdentities() const { return acceptedIdentities_; }
  const std::optional<PendingSharpMeasurement>& pendingSharpMeasurement() const { return pendingSharpMeasurement_; }
  bool generationManifestAccepted() const { return generationManifestAccepted_; }
  const std::optional<DetailPlaneManifest>& activeManifest() const { return activeManifest_; }
  std::int64_t acceptedSerializedBytes() const { return acceptedSerializedBytes_; }

 private:
  DetailTransportActivation activation_;
  DetailFusionReceiverGate gate_;
  std::optional<DetailTransportViewportBounds> viewport_;
  std::unordered_set<DetailTileIdentity> acceptedIdentities_;
  std::optional<PendingSharpMeasurement> pendingSharpMeasurement_;
  bool generationManifestAccepted_ = false;
  std::optional<DetailPlaneManifest> activeManifest_;
  std::int64_t acceptedSerializedBytes_ = 0;
  DetailTransportTelemetryAccumulator telemetry_;
};

}  // namespace vesk::media
