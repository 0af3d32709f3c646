#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk::media {

// Whole-buffer LZFSE, supplied by the platform layer (platform/compression). The detail plane
// reaches it only through this interface so that its rules stay free of platform code.
// Implementations keep no state between calls and may be used from several threads at once.
class LZFSEBackend {
 public:
  virtual ~LZFSEBackend() = default;

  // Compresses `source` into `destination` as one LZFSE stream; returns its length, or 0 when
  // it did not fit.
  virtual std::size_t encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const = 0;

  // Decodes the whole stream `source` into `destination`; returns the bytes written, or 0 when
  // the stream is malformed or holds more bytes than `destination` takes.
  virtual std::size_t decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const = 0;
};

}  // namespace vesk::media
