/*
 * Checks each announced generation against the newest viewport epoch noted, turns it into a
 * manifest and hands that to the transport receiver, which then decides which tiles get in.
 * Admitted tiles are decoded, checksummed into a bounded record and reported to the receiver,
 * which tells when their generation is complete. Calls therefore build on each other: viewport
 * first, then state, then tiles. The acceptance time stored by noteState is what receive later
 * subtracts to get the time to sharp.
 */
#include "core/pad/media/PadDetailPlane.h"

#include <limits>

#include "core/media/detail/Crc32.h"
#include "core/media/detail/DetailPlaneManifest.h"
#include "core/media/detail/LZFSECodec.h"

namespace vesk::media {

namespace {

DetailTransportActivation activationFor(bool negotiated) {
  // The tablet's own switch and its connection are on while it runs a session; the plane's
  // readiness is the host's to judge (it announces nothing otherwise).
  return DetailTransportActivation{negotiated, true, negotiated, true, true};
}

}  // namespace

PadDetailPlane::PadDetailPlane(bool negotiated, const LZFSEBackend& decoder)
    : negotiated_(negotiated), decoder_(&decoder), receiver_(activationFor(negotiated)) {}

void PadDetailPlane::noteViewport(std::uint64_t epoch) {
  // Only a larger epoch is taken, so a late or repeated call cannot move the plane back: after 5,
  // a call with 4 leaves 5.
  if (epoch > viewportEpoch_) viewportEpoch_ = epoch;
}

std::optional<PadDetailPlaneAck> PadDetailPlane::noteState(const PadDetailPlaneState& state, std::uint64_t nowMicros) {
  if (!state.active) {
    // Withdrawn: the gate moves past the generation, so none of its tiles is admitted any more.
    ++withdrawals_;
    // A withdrawal naming another viewport epoch is still counted, but it must not move the gate
    // of the current one.
    if (state.viewportEpoch == receiver_.gate().viewportEpoch) {
      (void)receiver_.advanceGeneration(state.generation, state.viewportEpoch);
    }
    return std::nullopt;
  }
  const auto refuse = [&] {
    ++refusedGenerations_;
    return PadDetailPlaneAck{state.generation, false};
  };
  // viewportEpoch_ starts at 0, so without the explicit zero test an announcement for epoch 0
  // would match before any viewport was noted.
  if (!negotiated_ || state.generation == 0 || state.viewportEpoch == 0 || state.viewportEpoch != viewportEpoch_) {
    return refuse();
  }
  const auto manifest =
      DetailPlaneManifest::make(state.viewportEpoch, state.generation, state.widthPixels, state.heightPixels,
                                state.targetTiles, state.targetPixelCount, state.targetSerializedBytes);
  if (!manifest) return refuse();
  const auto& bounds = receiver_.viewport();
  const bool sameBounds = bounds && bounds->epoch == state.viewportEpoch &&
                          bounds->widthPixels == static_cast<std::uint32_t>(state.widthPixels) &&
                          bounds->heightPixels == static_cast<std::uint32_t>(state.heightPixels);
  if (!sameBounds) {
    // A new viewport, or the picture changed size within it: the plane starts over on it.
    if (bounds && bounds->epoch == state.viewportEpoch) receiver_.reset(activationFor(negotiated_));
    if (!receiver_.updateViewport(state.viewportEpoch, static_cast<std::uint32_t>(state.widthPixels),
                                  static_cast<std::uint32_t>(state.heightPixels))) {
      return refuse();
    }
  }
  // The start time and the counter change only once the receiver has taken the manifest, so a
  // refusal here leaves the previous start time in place.
  if (!receiver_.acceptManifest(*manifest, nowMicros).ok()) return refuse();
  manifestAcceptedAtMicros_ = nowMicros;
  ++acceptedGenerations_;
  return PadDetailPlaneAck{state.generation, true};
}

PadDetailTileOutcome PadDetailPlane::receive(std::string_view label, bool isBinary, std::span<const std::uint8_t> data,
                                             std::uint64_t nowMicros) {
  const DetailTransportReceiveResult result = receiver_.receive(label, isBinary, data);
  if (const auto* reason = std::get_if<DetailTransportRejectReason>(&result)) {
    ++refusedTiles_;
    return {*reason, false};
  }
  ++acceptedTiles_;
  const DetailTilePacket& packet = std::get<DetailTransportAcceptedPacket>(result).packet;
  const DetailTileIdentity& identity = packet.identity();
  PadDetailTileOutcome outcome;
  const auto pixels = packet.decompressedPixels(LZFSECodec(*decoder_));
  if (pixels) {
    ++decodedTiles_;
    // Dropping the oldest before adding keeps the record at its limit: the 257th decoded tile
    // pushes out the first.
    if (decodedTileRecords_.size() == kKeptDecodedTiles) decodedTileRecords_.pop_front();
    decodedTileRecords_.push_back({identity.generation,
                                   {identity.x, identity.y, identity.width, identity.height},
                                   crc32(*pixels)});
  } else {
    ++undecodableTiles_;
    undecodableGeneration_ = identity.generation;
    outcome.undecodable = true;
  }
  // The receiver is asked even when this tile did not decode; the next check then withholds
  // completion. If tile 2 of 3 fails and tile 3 arrives last, the generation is still not reported
  // complete.
  if (!receiver_.completeSharpMeasurement(identity.viewportEpoch, identity.generation, nowMicros)) return outcome;
  if (undecodableGeneration_ == identity.generation) return outcome;
  ++completedGenerations_;
  lastTimeToSharpMicros_ = nowMicros - manifestAcceptedAtMicros_;
  outcome.generationComplete = true;
  return outcome;
}

}  // namespace vesk::media
