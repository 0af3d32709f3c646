#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/media/detail/DetailFusionError.h"
#include "core/media/detail/DetailTileIdentity.h"
#include "core/media/detail/LZFSECodec.h"
#include "core/runtime/Result.h"

namespace vesk::media {

// One detail tile: 8-bit BGRA pixels (rows without padding) compressed with LZFSE, and the CRC-32
// of that payload. A packet exists only after the construction checks have passed, so every
// packet has a valid identity, row bytes = width × 4, uncompressed length = width × height × 4,
// and a payload of 1 ... 524,288 bytes. Immutable; equal when all fields are (payload by bytes).
//
// Serialised form, big-endian: "VDF1", version 1, codec 1 (LZFSE), header length 52 (16-bit),
// epoch and generation (64-bit), x, y (32-bit), width, height (16-bit), row bytes, uncompressed
// length, payload length, checksum (32-bit), then the payload. Only the payload is checksummed.
class DetailTilePacket {
 public:
  static constexpr std::uint8_t version = 1;
  static constexpr std::uint16_t headerLength = 52;
  static constexpr std::uint32_t maximumTileSide = 256;
  static constexpr std::uint32_t maximumPayloadBytes = 524'288;
  static constexpr std::uint8_t codecLZFSE = 1;

  using Made = runtime::Result<DetailTilePacket, DetailFusionError>;

  // Runs the construction checks in order (`invalidDimensions`, then `invalidLength` for the row
  // bytes, the uncompressed length's range and its product, the payload's size) and computes the
  // checksum.
  static Made make(const DetailTileIdentity& identity, std::uint32_t rowBytes, std::uint32_t uncompressedLength,
                   std::vector<std::uint8_t> payload);

  // The host's way from a cropped tile to a packet: checks the sides and the pixel count,
  // compresses, then runs `make`; so a zero epoch or generation is reported after compression.
  static Made makeCompressed(const DetailTileIdentity& identity, std::span<const std::uint8_t> pixels,
                             const LZFSECodec& codec);

  // Reads a serialised packet. The framing is checked first (size, magic, version before codec,
  // header length, payload length, exact total length), then the checksum, then the
  // construction checks; the first failure decides the error.
  static Made parse(std::span<const std::uint8_t> serialized);

  // 52 + payload bytes. Never fails.
  std::vector<std::uint8_t> serialized() const;
  std::size_t serializedLength() const { return headerLength + payload_.size(); }

  // The uncompressed BGRA pixels; fails as `LZFSECodec::decompress` does.
  runtime::Result<std::vector<std::uint8_t>, DetailFusionError> decompressedPixels(const LZFSECodec& codec) const;

  const DetailTileIdentity& identity() const { return identity_; }
  std::uint32_t rowBytes() const { return rowBytes_; }
  std::uint32_t uncompressedLength() const { return uncompressedLength_; }
  const std::vector<std::uint8_t>& payload() const { return payload_; }
  std::uint32_t checksum() const { return checksum_; }

  friend bool operator==(const DetailTilePacket&, const DetailTilePacket&) = default;

 private:
  DetailTilePacket(const DetailTileIdentity& identity, std::uint32_t rowBytes, std::uint32_t uncompressedLength,
                   std::vector<std::uint8_t> payload, std::uint32_t checksum)
      : identity_(identity),
        rowBytes_(rowBytes),
        uncompressedLength_(uncompressedLength),
        payload_(std::move(payload)),
        checksum_(checksum) {}

  DetailTileIdentity identity_;
  std::uint32_t rowBytes_;
  std::uint32_t uncompressedLength_;
  std::vector<std::uint8_t> payload_;
  std::uint32_t checksum_;
};

}  // namespace vesk::media
