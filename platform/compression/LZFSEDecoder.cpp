/*
 * Walks a compressed stream block by block: reads the four-byte magic at the current offset, hands
 * the block to its decoder or copies raw bytes itself, and advances by the block's size until the
 * end block. All blocks append through one cursor, so its position is both the next write offset
 * and the final result. The first error ends the walk. The overload returning a vector runs the
 * same loop over its own buffer and trims it.
 */
#include "platform/compression/LZFSEDecoder.h"

#include "platform/compression/LZFSEBlocks.h"

namespace vesk::platform::compression {

using runtime::fail;
using runtime::Result;

namespace {

// The stream stores the magic's letters in order and they are read low byte first, so `b` (0x62)
// is the lowest byte here.
constexpr std::uint32_t kEndOfStream = 0x24787662;  // "bvx$"
constexpr std::uint32_t kRawBlock = 0x2D787662;     // "bvx-"
constexpr std::uint32_t kV1Block = 0x31787662;      // "bvx1"
constexpr std::uint32_t kV2Block = 0x32787662;      // "bvx2"
constexpr std::uint32_t kLZVNBlock = 0x6E787662;    // "bvxn"

}  // namespace

Result<std::size_t, LZFSEDecodeError> lzfseDecode(std::span<const std::uint8_t> source,
                                                std::span<std::uint8_t> destination) {
  detail::OutputCursor output{destination.data(), destination.size(), 0};
  std::size_t at = 0;
  while (true) {
    const std::span<const std::uint8_t> rest = source.subspan(at);
    if (rest.size() < 4) return fail(LZFSEDecodeError::truncated);
    switch (detail::readLE32(rest.data())) {
      case kEndOfStream:
        return output.position;
      case kRawBlock: {
        if (rest.size() < 8) return fail(LZFSEDecodeError::truncated);
        const std::uint32_t count = detail::readLE32(rest.data() + 4);
        // Subtracting the header from the checked size, not adding it to `count`, keeps a huge
        // count from wrapping.
        if (rest.size() - 8 < count) return fail(LZFSEDecodeError::truncated);
        if (output.room() < count) return fail(LZFSEDecodeError::outputOverflow);
        output.append(rest.data() + 8, count);
        // Widened before the addition: in 32 bits, 8 + 0xFFFFFFFC would come out as 4.
        at += 8 + std::size_t{count};
        break;
      }
      case kLZVNBlock: {
        if (rest.size() < 12) return fail(LZFSEDecodeError::truncated);
        const std::uint32_t rawBytes = detail::readLE32(rest.data() + 4);
        const std::uint32_t payloadBytes = detail::readLE32(rest.data() + 8);
        if (rest.size() - 12 < payloadBytes) return fail(LZFSEDecodeError::truncated);
        // The decoder sees exactly the payload, because it requires the end instruction to be its
        // last 8 bytes.
        if (auto decoded = detail::decodeLZVN(rest.subspan(12, payloadBytes), rawBytes, output); !decoded.ok()) {
          return fail(decoded.error());
        }
        at += 12 + std::size_t{payloadBytes};
        break;
      }
      case kV1Block:
      case kV2Block: {
        const bool compressedTables = detail::readLE32(rest.data()) == kV2Block;
        // The block's length is not read here, so the decoder gets the whole rest and reports how
        // much it used.
        auto consumed = detail::decodeFSEBlock(rest, compressedTables, output);
        if (!consumed.ok()) return fail(consumed.error());
        at += *consumed;
        break;
      }
      default:
        return fail(LZFSEDecodeError::unknownBlock);
    }
  }
}

Result<std::vector<std::uint8_t>, LZFSEDecodeError> lzfseDecode(std::span<const std::uint8_t> source,
                                                              std::size_t maximumOutput) {
  // The full maximum is allocated and zeroed up front, however short the stream turns out to be.
  std::vector<std::uint8_t> output(maximumOutput);
  auto written = lzfseDecode(source, output);
  if (!written.ok()) return fail(written.error());
  output.resize(*written);
  return output;
}

}  // namespace vesk::platform::compression
