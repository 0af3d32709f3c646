#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/media/detail/DetailFusionError.h"
#include "core/media/detail/LZFSEBackend.h"
#include "core/runtime/Result.h"

namespace vesk::media {

// The detail plane's wrapper around whole-buffer LZFSE: bounded buffers and the plane's errors.
// Pure apart from the backend, which it borrows: the backend outlives the codec. Thread-safe.
class LZFSECodec {
 public:
  // The largest input to compress and the largest expected output of decompress.
  static constexpr std::size_t maximumLength = 524'288;

  explicit LZFSECodec(const LZFSEBackend& backend) : backend_(&backend) {}

  // One LZFSE stream of `bytes`. `invalidLength` for no bytes; `compressionFailed` when the
  // stream does not fit min(max(2n, n + 256), 524,288) bytes.
  runtime::Result<std::vector<std::uint8_t>, DetailFusionError> compress(std::span<const std::uint8_t> bytes) const;

  // Exactly `expectedLength` bytes from the stream `stream`. `invalidLength` for an empty stream
  // or an expected length outside 1 ... 524,288; `decompressionFailed` unless the stream is valid
  // and holds exactly that many bytes (a longer one is refused, not cut short).
  runtime::Result<std::vector<std::uint8_t>, DetailFusionError> decompress(std::span<const std::uint8_t> stream,
                                                                          std::int64_t expectedLength) const;

 private:
  const LZFSEBackend* backend_;
};

}  // namespace vesk::media
