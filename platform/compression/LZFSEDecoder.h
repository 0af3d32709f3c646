#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/runtime/Result.h"

namespace vesk::platform::compression {

// Why a stream could not be decoded. Every malformed input ends in one of these, never in a
// crash or an out-of-bounds access.
enum class LZFSEDecodeError {
  truncated,       // the input ends inside a block, or before the end-of-stream block
  unknownBlock,    // a block magic other than bvx$, bvx-, bvxn, bvx1, bvx2
  malformedBlock,  // a block's header, tables, bit streams or instructions are invalid
  outputOverflow,  // the stream holds more bytes than the destination takes
};

// Decodes one whole LZFSE stream (raw, LZVN and both FSE block kinds, ended by bvx$) into
// `destination` and returns the number of bytes written. Bytes after the end-of-stream block are
// ignored. A stream that decodes to more than `destination.size()` bytes fails with
// `outputOverflow` instead of being cut short, so a caller that expects an exact length never
// mistakes a longer payload for a valid one. `destination` may hold partial output on failure.
[[nodiscard]] runtime::Result<std::size_t, LZFSEDecodeError> lzfseDecode(std::span<const std::uint8_t> source,
                                                                       std::span<std::uint8_t> destination);

// Decodes into a new buffer of at most `maximumOutput` bytes.
[[nodiscard]] runtime::Result<std::vector<std::uint8_t>, LZFSEDecodeError> lzfseDecode(
    std::span<const std::uint8_t> source, std::size_t maximumOutput);

}  // namespace vesk::platform::compression
