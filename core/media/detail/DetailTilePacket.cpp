/*
 * Builds, writes and reads tile packets. `make` and `parse` both run the same construction checks
 * before they call the private constructor, and `makeCompressed` ends in `make`. `serialized` and
 * `parse` mirror each other field by field, so a change to the layout has to be made in both,
 * together with `headerLength`.
 */
#include "core/media/detail/DetailTilePacket.h"

#include <cstring>
#include <optional>

#include "core/media/detail/Crc32.h"

namespace vesk::media {

using runtime::fail;

namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'D', 'F', '1'};

// The construction checks that precede the checksum computation, in their order.
std::optional<DetailFusionError> constructionError(const DetailTileIdentity& identity, std::uint32_t rowBytes,
                                                   std::uint32_t uncompressedLength, std::size_t payloadLength) {
  constexpr std::uint32_t side = DetailTilePacket::maximumTileSide;
  if (identity.viewportEpoch == 0 || identity.generation == 0 || identity.height == 0 || identity.width == 0 ||
      identity.height > side || identity.width > side) {
    return DetailFusionError::invalidDimensions;
  }
  // Widened to 64 bits so that neither this product nor the one with the height below can wrap.
  const std::uint64_t row = std::uint64_t{identity.width} * 4;
  if (rowBytes != row) return DetailFusionError::invalidLength;
  if (uncompressedLength < 1 || uncompressedLength > DetailTilePacket::maximumPayloadBytes) {
    return DetailFusionError::invalidLength;
  }
  // The tightest limit on the length: a full 256 × 256 tile has rows of 1,024 bytes and so exactly
  // 262,144 bytes, well below the general maximum.
  if (uncompressedLength != row * identity.height) return DetailFusionError::invalidLength;
  if (payloadLength < 1 || payloadLength > DetailTilePacket::maximumPayloadBytes) return DetailFusionError::invalidLength;
  return std::nullopt;
}

// Shifts earlier bytes up as each new one arrives, so 0x01, 0x02 read as 0x0102 on a host of
// either byte order. The caller must ensure that sizeof(T) bytes are readable.
template <class T>
T readBE(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes[i]);
  return value;
}

// The argument's type sets how many bytes are written, so changing a field's type changes the
// format. The 16-bit value 52 becomes the bytes 0 and 52. Returns the position after them, ready
// for the next call.
template <class T>
std::uint8_t* writeBE(std::uint8_t* at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  return at + sizeof(T);
}

}  // namespace

DetailTilePacket::Made DetailTilePacket::make(const DetailTileIdentity& identity, std::uint32_t rowBytes,
                                              std::uint32_t uncompressedLength, std::vector<std::uint8_t> payload) {
  if (auto error = constructionError(identity, rowBytes, uncompressedLength, payload.size())) return fail(*error);
  // Computed in its own statement because the next one moves the payload away, and the order in
  // which arguments are evaluated is not fixed.
  const std::uint32_t checksum = crc32(payload);
  return DetailTilePacket(identity, rowBytes, uncompressedLength, std::move(payload), checksum);
}

DetailTilePacket::Made DetailTilePacket::makeCompressed(const DetailTileIdentity& identity,
                                                        std::span<const std::uint8_t> pixels,
                                                        const LZFSECodec& codec) {
  // Checked ahead of `make` so that the length below stays within 262,144 and a tile of the wrong
  // size is refused before any compression work.
  if (identity.width < 1 || identity.width > maximumTileSide || identity.height < 1 ||
      identity.height > maximumTileSide) {
    return fail(DetailFusionError::invalidDimensions);
  }
  const std::uint32_t rowBytes = std::uint32_t{identity.width} * 4;
  const std::uint32_t length = rowBytes * identity.height;
  if (pixels.size() != length) return fail(DetailFusionError::invalidLength);
  auto payload = codec.compress(pixels);
  if (!payload.ok()) return fail(payload.error());
  return make(identity, rowBytes, length, std::move(payload).value());
}

DetailTilePacket::Made DetailTilePacket::parse(std::span<const std::uint8_t> serialized) {
  // Must come first: the reads below use fixed offsets up to byte 51 without further bounds
  // checks.
  if (serialized.size() < headerLength) return fail(DetailFusionError::invalidHeader);
  const std::uint8_t* b = serialized.data();
  if (std::memcmp(b, kMagic, 4) != 0) return fail(DetailFusionError::invalidHeader);
  if (b[4] != version) return fail(DetailFusionError::unsupportedVersion(b[4]));
  if (b[5] != codecLZFSE) return fail(DetailFusionError::invalidHeader);
  if (readBE<std::uint16_t>(b + 6) != headerLength) return fail(DetailFusionError::invalidHeader);
  // The offsets follow the written order: magic, version, codec and header length fill bytes 0 to
  // 7, the identity bytes 8 to 35, and four 32-bit numbers the rest up to 52.
  const DetailTileIdentity identity{readBE<std::uint64_t>(b + 8),  readBE<std::uint64_t>(b + 16),
                                    readBE<std::uint32_t>(b + 24), readBE<std::uint32_t>(b + 28),
                                    readBE<std::uint16_t>(b + 32), readBE<std::uint16_t>(b + 34)};
  const auto rowBytes = readBE<std::uint32_t>(b + 36);
  const auto uncompressedLength = readBE<std::uint32_t>(b + 40);
  const auto payloadLength = readBE<std::uint32_t>(b + 44);
  const auto checksum = readBE<std::uint32_t>(b + 48);
  if (payloadLength > maximumPayloadBytes) return fail(DetailFusionError::invalidLength);
  // An exact match refuses both truncated input and trailing bytes, and lets the payload be copied
  // as everything after the header.
  if (serialized.size() != std::size_t{headerLength} + payloadLength) return fail(DetailFusionError::invalidLength);
  std::vector<std::uint8_t> payload(serialized.begin() + headerLength, serialized.end());
  if (crc32(payload) != checksum) return fail(DetailFusionError::checksumMismatch);
  // The checksum does not cover the header, so a matching one says nothing about the identity or
  // the lengths. An empty payload also gets past the framing checks and is refused here.
  if (auto error = constructionError(identity, rowBytes, uncompressedLength, payload.size())) return fail(*error);
  return DetailTilePacket(identity, rowBytes, uncompressedLength, std::move(payload), checksum);
}

std::vector<std::uint8_t> DetailTilePacket::serialized() const {
  // Sized in full up front, because the writes below go through a raw pointer. The header writes
  // must add up to exactly `headerLength` or the payload copy would miss its place.
  std::vector<std::uint8_t> bytes(serializedLength());
  std::uint8_t* at = bytes.data();
  std::memcpy(at, kMagic, 4);
  at += 4;
  *at++ = version;
  *at++ = codecLZFSE;
  at = writeBE(at, headerLength);
  at = writeBE(at, identity_.viewportEpoch);
  at = writeBE(at, identity_.generation);
  at = writeBE(at, identity_.x);
  at = writeBE(at, identity_.y);
  at = writeBE(at, identity_.width);
  at = writeBE(at, identity_.height);
  at = writeBE(at, rowBytes_);
  at = writeBE(at, uncompressedLength_);
  // The cast loses nothing, since the construction checks cap the payload at 524,288 bytes.
  at = writeBE(at, static_cast<std::uint32_t>(payload_.size()));
  at = writeBE(at, checksum_);
  std::memcpy(at, payload_.data(), payload_.size());
  return bytes;
}

runtime::Result<std::vector<std::uint8_t>, DetailFusionError> DetailTilePacket::decompressedPixels(
    const LZFSECodec& codec) const {
  // The expected size comes from the header field, which the construction checks have already tied
  // to the tile's width and height.
  return codec.decompress(payload_, uncompressedLength_);
}

}  // namespace vesk::media
