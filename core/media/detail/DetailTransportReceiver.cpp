/*
 * Decides in two stages whether a message is a wanted tile, and keeps the account of what has
 * arrived. validateWire works on a snapshot alone and changes nothing; applyValidation repeats the
 * scope checks on the live state and is the one place where tiles are accepted. The gate,
 * viewport, manifest, accepted identities and byte total describe one generation and are cleared
 * or replaced together when it changes. A viewport has to be set before a manifest, and a manifest
 * before tiles; completeSharpMeasurement then compares the totals with the manifest's targets.
 */
#include "core/media/detail/DetailTransportReceiver.h"

#include <cstring>

#include "core/media/detail/DetailTransportChannelContract.h"

namespace vesk::media {

namespace Contract = DetailTransportChannelContract;
using Reason = DetailTransportRejectReason;

namespace {

// Header values read before the checksum is verified. They serve to turn a tile away early;
// acceptance relies on the identity of the fully parsed packet.
struct PeekedHeader {
  std::uint64_t viewportEpoch;
  std::uint64_t generation;
  std::uint32_t x;
  std::uint32_t y;
  std::uint16_t width;
  std::uint16_t height;
};

// Reads a big-endian integer byte by byte, so alignment and host byte order do not matter: 0x01
// 0x40 gives 1 * 256 + 64 = 320. The caller must ensure that sizeof(T) bytes are readable.
template <class T>
T readBE(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes[i]);
  return value;
}

// Reads and checks the 52-byte header without touching the payload. Any version other than 1
// fails here like every other header fault.
std::optional<PeekedHeader> peekHeader(std::span<const std::uint8_t> data) {
  // This length test must come first, as the fixed offsets below are read without further bounds
  // checks.
  if (data.size() < DetailTilePacket::headerLength) return std::nullopt;
  const std::uint8_t* b = data.data();
  if (std::memcmp(b, "VDF1", 4) != 0 || b[4] != DetailTilePacket::version || b[5] != DetailTilePacket::codecLZFSE ||
      readBE<std::uint16_t>(b + 6) != DetailTilePacket::headerLength) {
    return std::nullopt;
  }
  const PeekedHeader header{readBE<std::uint64_t>(b + 8),  readBE<std::uint64_t>(b + 16),
                            readBE<std::uint32_t>(b + 24), readBE<std::uint32_t>(b + 28),
                            readBE<std::uint16_t>(b + 32), readBE<std::uint16_t>(b + 34)};
  const std::uint64_t rowBytes = readBE<std::uint32_t>(b + 36);
  const std::uint64_t uncompressed = readBE<std::uint32_t>(b + 40);
  const std::uint64_t payload = readBE<std::uint32_t>(b + 44);
  // The lengths must agree exactly. A 64 by 32 tile needs 256 row bytes and 8,192 uncompressed
  // bytes, and with a 1,000-byte payload the message must be 1,052 bytes long. The sums use 64
  // bits so that large header values cannot wrap.
  if (header.viewportEpoch == 0 || header.generation == 0 || header.width == 0 || header.height == 0 ||
      header.width > DetailTilePacket::maximumTileSide || header.height > DetailTilePacket::maximumTileSide ||
      rowBytes != std::uint64_t{header.width} * 4 || uncompressed != std::uint64_t{header.width} * 4 * header.height ||
      payload < 1 || payload > DetailTilePacket::maximumPayloadBytes || data.size() != payload + 52) {
    return std::nullopt;
  }
  return header;
}

bool inManifest(const DetailPlaneManifest& manifest, std::uint32_t x, std::uint32_t y, std::uint16_t width,
                std::uint16_t height) {
  return manifest.targetRegions().contains(DetailTileRegion{x, y, width, height});
}

// The 64-bit parameters keep the sums from wrapping: x = 4,294,967,290 plus width 64 would become
// 58 in 32 bits and pass. Touching the edge is allowed, so x = 1,856 with width 64 fits a viewport
// 1,920 wide.
bool outside(const DetailTransportViewportBounds& viewport, std::uint64_t x, std::uint64_t y, std::uint64_t width,
             std::uint64_t height) {
  return x + width > viewport.widthPixels || y + height > viewport.heightPixels;
}

}  // namespace

// Leaves the accepted identities in place although the byte total returns to zero; callers that
// begin a new generation or viewport clear the identities themselves.
void DetailTransportReceiver::clearGenerationState() {
  pendingSharpMeasurement_.reset();
  generationManifestAccepted_ = false;
  activeManifest_.reset();
  acceptedSerializedBytes_ = 0;
}

void DetailTransportReceiver::setActivation(const DetailTransportActivation& activation) {
  activation_ = activation;
  if (!activation_.isActive()) clearGenerationState();
}

// Putting the gate back to its initial state lets a new attachment start again from low epochs,
// which updateViewport would otherwise refuse as old.
void DetailTransportReceiver::reset(const DetailTransportActivation& activation) {
  activation_ = activation;
  gate_ = DetailFusionReceiverGate{};
  viewport_.reset();
  acceptedIdentities_.clear();
  clearGenerationState();
}

bool DetailTransportReceiver::updateViewport(std::uint64_t epoch, std::uint32_t width, std::uint32_t height) {
  // The epoch must rise strictly: with epoch 5 current, 5 is refused even with other sides, and 6
  // is taken. A resize therefore needs a new epoch.
  if (epoch == 0 || width == 0 || height == 0 || width > Contract::maximumViewportSide ||
      height > Contract::maximumViewportSide || epoch <= gate_.viewportEpoch) {
    return false;
  }
  gate_ = DetailFusionReceiverGate{epoch, 0};
  viewport_ = DetailTransportViewportBounds{epoch, width, height};
  acceptedIdentities_.clear();
  clearGenerationState();
  return true;
}

runtime::Result<void, DetailFusionError> DetailTransportReceiver::advanceGeneration(std::uint64_t generation,
                                                                                   std::uint64_t viewportEpoch) {
  // The gate is asked first, so a refused generation returns before the current manifest and its
  // tiles are cleared.
  if (auto advanced = gate_.advanceGeneration(generation, viewportEpoch); !advanced.ok()) return advanced;
  acceptedIdentities_.clear();
  clearGenerationState();
  return {};
}

runtime::Result<void, DetailFusionError> DetailTransportReceiver::acceptManifest(const DetailPlaneManifest& manifest,
                                                                                std::uint64_t now) {
  // On success every field that clearGenerationState resets is overwritten below, so nothing from
  // the previous generation carries over.
  if (auto advanced = gate_.advanceGeneration(manifest.generation(), manifest.viewportEpoch()); !advanced.ok()) {
    return advanced;
  }
  acceptedIdentities_.clear();
  acceptedSerializedBytes_ = 0;
  activeManifest_ = manifest;
  pendingSharpMeasurement_ = PendingSharpMeasurement{manifest.viewportEpoch(), manifest.generation(), now};
  generationManifestAccepted_ = true;
  return {};
}

bool DetailTransportReceiver::completeSharpMeasurement(std::uint64_t viewportEpoch, std::uint64_t generation,
                                                       std::uint64_t now) {
  // Tile count and byte total must both equal the manifest's. With 3 targets of 30,000 bytes
  // together, two tiles are not enough; the measurement then stays pending and a later call can
  // finish it. Comparing now with the start keeps the unsigned subtraction below from wrapping.
  const bool complete =
      activation_.isActive() && gate_.matches(viewportEpoch, generation) && activeManifest_ &&
      activeManifest_->viewportEpoch() == viewportEpoch && activeManifest_->generation() == generation &&
      acceptedIdentities_.size() == activeManifest_->targetRegions().size() &&
      acceptedSerializedBytes_ == activeManifest_->targetSerializedBytes() && pendingSharpMeasurement_ &&
      pendingSharpMeasurement_->viewportEpoch == viewportEpoch && pendingSharpMeasurement_->generation == generation &&
      now >= pendingSharpMeasurement_->startedAtMicros;
  if (!complete) return false;
  telemetry_.recordTimeToSharp(now - pendingSharpMeasurement_->startedAtMicros);
  pendingSharpMeasurement_.reset();
  return true;
}

DetailTransportReceiveResult DetailTransportReceiver::receive(std::string_view label, bool isBinary,
                                                              std::span<const std::uint8_t> data) {
  const auto n = static_cast<std::int64_t>(data.size());
  telemetry_.recordReceived(1, n);
  return applyValidation(validateWire(wireSnapshot(), label, isBinary, data), n);
}

// Reports the first failing check. Cheap tests and the header's scope come before the full parse,
// so a tile for another viewport or generation costs no pass over its payload.
DetailTransportWireValidation DetailTransportReceiver::validateWire(const WireSnapshot& snapshot,
                                                                    std::string_view label, bool isBinary,
                                                                    std::span<const std::uint8_t> data) {
  if (!snapshot.activation.isActive()) return Reason::inactive;
  if (label != Contract::label) return Reason::wrongChannel;
  if (!isBinary) return Reason::nonBinary;
  if (static_cast<std::int64_t>(data.size()) > Contract::maximumMessageBytes) return Reason::messageTooLarge;
  const auto& viewport = snapshot.viewport;
  if (!viewport || viewport->epoch == 0 || viewport->widthPixels == 0 || viewport->heightPixels == 0 ||
      viewport->widthPixels > Contract::maximumViewportSide || viewport->heightPixels > Contract::maximumViewportSide) {
    return Reason::staleViewport;
  }
  const auto& manifest = snapshot.activeManifest;
  if (!manifest) return Reason::staleGeneration;
  // Generation 0 is what the gate holds after a new viewport, before a manifest has moved it on.
  if (manifest->generation() != snapshot.gateGeneration || snapshot.gateGeneration == 0) return Reason::staleGeneration;
  const auto header = peekHeader(data);
  if (!header) return Reason::malformedPacket;
  if (header->viewportEpoch != viewport->epoch) return Reason::staleViewport;
  if (header->generation != manifest->generation()) return Reason::staleGeneration;
  if (manifest->viewportEpoch() != viewport->epoch) return Reason::nonManifestTile;
  if (!inManifest(*manifest, header->x, header->y, header->width, header->height)) return Reason::nonManifestTile;
  if (outside(*viewport, header->x, header->y, header->width, header->height)) return Reason::outsideViewport;
  // Only a checksum mismatch keeps its own reason; other parse errors are reported as
  // malformedPacket.
  auto packet = DetailTilePacket::parse(data);
  if (!packet.ok()) {
    return packet.error() == DetailFusionError::checksumMismatch ? Reason::checksumMismatch : Reason::malformedPacket;
  }
  return std::move(packet).value();
}

DetailTransportReceiveResult DetailTransportReceiver::applyValidation(DetailTransportWireValidation validation,
                                                                      std::int64_t bytes) {
  // Rejections leave through this helper so that each is recorded once, including those already
  // decided by validateWire.
  auto reject = [&](Reason reason) -> DetailTransportReceiveResult {
    telemetry_.recordRejection(reason, bytes, 1);
    return reason;
  };
  if (const auto* reason = std::get_if<Reason>(&validation)) return reject(*reason);
  DetailTilePacket& packet = std::get<DetailTilePacket>(validation);
  const DetailTileIdentity& identity = packet.identity();

  // Everything the wire checks read is checked again against the live state: the epoch,
  // generation, manifest or activation may have moved while the checks ran elsewhere.
  if (!activation_.isActive() || !viewport_ || viewport_->epoch != gate_.viewportEpoch ||
      identity.viewportEpoch != gate_.viewportEpoch) {
    return reject(Reason::staleViewport);
  }
  if (!generationManifestAccepted_ || !activeManifest_ || identity.generation != gate_.generation) {
    return reject(Reason::staleGeneration);
  }
  if (identity.viewportEpoch != activeManifest_->viewportEpoch() ||
      identity.generation != activeManifest_->generation()) {
    return reject(Reason::nonManifestTile);
  }
  if (!inManifest(*activeManifest_, identity.x, identity.y, identity.width, identity.height)) {
    return reject(Reason::nonManifestTile);
  }
  if (outside(*viewport_, identity.x, identity.y, identity.width, identity.height)) return reject(Reason::outsideViewport);
  // Duplicates are tested before the limits, so a resent tile is called a duplicate even when the
  // generation is full, and its bytes are not added again.
  if (acceptedIdentities_.contains(identity)) return reject(Reason::duplicate);
  if (acceptedIdentities_.size() >= Contract::maximumAcceptedTilesPerGeneration) return reject(Reason::atlasCapacity);
  std::int64_t total;
  // Reaching the target exactly is allowed: with 9,000 of 10,000 bytes accepted, a 1,000-byte
  // message passes and a 1,001-byte one is refused. A refusal leaves the total unchanged.
  if (__builtin_add_overflow(acceptedSerializedBytes_, bytes, &total) || total > activeManifest_->targetSerializedBytes()) {
    return reject(Reason::atlasCapacity);
  }
  // The identity is a reference into the packet, so it must be copied into the set before the
  // packet is moved into the result.
  acceptedIdentities_.insert(identity);
  acceptedSerializedBytes_ = total;
  telemetry_.recordAccepted(bytes);
  return DetailTransportAcceptedPacket{std::move(packet), false};
}

}  // namespace vesk::media
