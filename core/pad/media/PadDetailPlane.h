#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/media/detail/DetailTileRegion.h"
#include "core/media/detail/DetailTransportReceiver.h"
#include "core/media/detail/DetailTransportRejectReason.h"
#include "core/media/detail/LZFSEBackend.h"

namespace vesk::media {

// One detail-plane announcement as the tablet reads it: the message's fields and the viewport
// epoch of the envelope that carried it.
struct PadDetailPlaneState {
  bool active = false;
  std::uint64_t generation = 0;
  std::uint64_t viewportEpoch = 0;
  std::int64_t widthPixels = 0;
  std::int64_t heightPixels = 0;
  std::vector<DetailTileRegion> targetTiles;
  std::int64_t targetPixelCount = 0;
  std::int64_t targetSerializedBytes = 0;
};

// The tablet's verdict on one announced generation, sent back as the detail-plane acknowledgement.
struct PadDetailPlaneAck {
  std::uint64_t generation = 0;
  bool accepted = false;

  friend bool operator==(const PadDetailPlaneAck&, const PadDetailPlaneAck&) = default;
};

// One tile the tablet decoded: its generation, where it sits and the CRC-32 of its BGRA pixels
// (rows of width × 4 bytes, top to bottom), which is what the host cut from its snapshot when the
// tile is right.
struct PadDetailDecodedTile {
  std::uint64_t generation = 0;
  DetailTileRegion region;
  std::uint32_t pixelChecksum = 0;

  friend bool operator==(const PadDetailDecodedTile&, const PadDetailDecodedTile&) = default;
};

// What became of one message of the detail channel.
struct PadDetailTileOutcome {
  std::optional<DetailTransportRejectReason> rejected;  // none: admitted
  // Admitted, but its payload did not decode to the tile's pixels.
  bool undecodable = false;
  // This tile completed its generation: every target tile and byte has arrived, and every one of
  // them decoded.
  bool generationComplete = false;
};

// The tablet's end of the detail plane for one session. The host announces each generation on
// the control channel; the tablet accepts it only for the viewport it announced last and only
// when the announcement is a valid manifest of a newer generation, and answers every active
// announcement with its verdict. The tiles that follow on the detail channel are admitted by the
// detail transport receiver against the accepted manifest; the plane covers the video picture, so
// its pixel size is the viewport's. Every admitted tile is decoded to its pixels, as the tablet
// draws them; one that does not decode keeps its generation from counting as sharp. An inactive
// announcement withdraws the plane (its tiles are refused from then on) and is not answered.
//
// A plain value with one owner; callers pass monotonic microseconds.
class PadDetailPlane {
 public:
  // The decoded tiles kept for the caller to compare, oldest dropped first.
  static constexpr std::size_t kKeptDecodedTiles = 256;

  // `negotiated`: the session's capabilities hold the detail plane on both sides. Without it
  // every announcement is refused and every tile too. `decoder` (borrowed, outlives the plane)
  // decodes the tiles' LZFSE payloads.
  PadDetailPlane(bool negotiated, const LZFSEBackend& decoder);

  // The tablet announced viewport `epoch`; generations of other epochs are refused from now on.
  void noteViewport(std::uint64_t epoch);
  // The verdict to send for an active announcement; none for an inactive one.
  std::optional<PadDetailPlaneAck> noteState(const PadDetailPlaneState& state, std::uint64_t nowMicros);
  PadDetailTileOutcome receive(std::string_view label, bool isBinary, std::span<const std::uint8_t> data,
                               std::uint64_t nowMicros);

  bool negotiated() const { return negotiated_; }
  std::uint64_t acceptedGenerations() const { return acceptedGenerations_; }
  std::uint64_t refusedGenerations() const { return refusedGenerations_; }
  std::uint64_t withdrawals() const { return withdrawals_; }
  std::uint64_t acceptedTiles() const { return acceptedTiles_; }
  std::uint64_t refusedTiles() const { return refusedTiles_; }
  std::uint64_t completedGenerations() const { return completedGenerations_; }
  std::uint64_t decodedTiles() const { return decodedTiles_; }
  std::uint64_t undecodableTiles() const { return undecodableTiles_; }
  // The last decoded tiles, in arrival order (at most `kKeptDecodedTiles`).
  const std::deque<PadDetailDecodedTile>& decodedTileRecords() const { return decodedTileRecords_; }
  // From the acceptance of the manifest to its generation's last tile, for the last completed one.
  std::optional<std::uint64_t> lastTimeToSharpMicros() const { return lastTimeToSharpMicros_; }

 private:
  bool negotiated_;
  const LZFSEBackend* decoder_;
  std::uint64_t viewportEpoch_ = 0;
  DetailTransportReceiver receiver_;
  std::uint64_t manifestAcceptedAtMicros_ = 0;
  std::uint64_t acceptedGenerations_ = 0;
  std::uint64_t refusedGenerations_ = 0;
  std::uint64_t withdrawals_ = 0;
  std::uint64_t acceptedTiles_ = 0;
  std::uint64_t refusedTiles_ = 0;
  std::uint64_t completedGenerations_ = 0;
  std::uint64_t decodedTiles_ = 0;
  std::uint64_t undecodableTiles_ = 0;
  // The generation one of whose tiles did not decode (0: none).
  std::uint64_t undecodableGeneration_ = 0;
  std::deque<PadDetailDecodedTile> decodedTileRecords_;
  std::optional<std::uint64_t> lastTimeToSharpMicros_;
};

}  // namespace vesk::media
