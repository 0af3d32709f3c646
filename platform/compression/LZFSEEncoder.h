#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::platform::compression {

// Writes a standard LZFSE stream: the input cut into blocks of at most `kLZFSEEncoderBlockBytes`,
// each stored as an LZVN block (bvxn) when that is smaller than the bytes themselves and as a raw
// block (bvx-) otherwise, ended by bvx$. An empty input gives an empty raw block and the end
// block, as the format's own encoder writes it. Matches never reach outside their block, so any
// LZFSE decoder reads the result.
//
// Returns the stream's length, or 0 when it does not fit `destination` (nothing useful is left
// in `destination` then). Thread-safe: it keeps no state between calls.
std::size_t lzfseEncode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);

// Encodes into a buffer of `lzfseEncodeBound(source.size())` bytes, cut to the stream's length.
std::vector<std::uint8_t> lzfseEncode(std::span<const std::uint8_t> source);

// The longest stream `lzfseEncode` writes for `size` input bytes: every block stored raw.
constexpr std::size_t kLZFSEEncoderBlockBytes = 65'536;
constexpr std::size_t lzfseEncodeBound(std::size_t size) {
  const std::size_t blocks = size == 0 ? 1 : (size + kLZFSEEncoderBlockBytes - 1) / kLZFSEEncoderBlockBytes;
  return size + blocks * 8 + 4;
}

}  // namespace vesk::platform::compression
