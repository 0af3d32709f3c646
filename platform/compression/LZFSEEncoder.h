#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::platform::compression {

// Writes a standard LZFSE stream. The input is parsed once into literals and matches (reaching
// up to 262,139 bytes back, across blocks as the format allows) and cut into blocks at the
// format's limits of 9,992 triples and 39,984 literals; each block is written as the smallest of
// an LZFSE block with compressed tables (bvx2), an LZVN block (bvxn, only when its matches stay
// inside it) and a raw block (bvx-), and the stream ends with bvx$. Inputs under 8 bytes, and
// inputs that do not shrink at all, are stored raw in blocks of at most `kLZFSEEncoderBlockBytes`;
// an empty input gives an empty raw block and the end block, as the format's own encoder writes it.
//
// Returns the stream's length, or 0 when it does not fit `destination` (nothing useful is left
// in `destination` then). Thread-safe: each thread keeps its own parse buffers, and no call sees
// another's data.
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
