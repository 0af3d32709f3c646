/*
 * Wraps the LZFSE backend in length checks and turns its returned sizes into either a buffer of
 * exact length or an error.
 */
#include "core/media/detail/LZFSECodec.h"

#include <algorithm>

namespace vesk::media {

using runtime::fail;
using runtime::Result;

Result<std::vector<std::uint8_t>, DetailFusionError> LZFSECodec::compress(std::span<const std::uint8_t> bytes) const {
  const std::size_t n = bytes.size();
  if (n == 0) return fail(DetailFusionError::invalidLength);
  // Small inputs get 256 spare bytes, larger ones double: 100 gives 356, 1,000 gives 2,000, and
  // 300,000 is capped at 524,288.
  std::vector<std::uint8_t> output(std::min(std::max(2 * n, n + 256), maximumLength));
  const std::size_t written = backend_->encode(bytes, output);
  if (written == 0 || written > output.size()) return fail(DetailFusionError::compressionFailed);
  output.resize(written);
  return output;
}

Result<std::vector<std::uint8_t>, DetailFusionError> LZFSECodec::decompress(std::span<const std::uint8_t> stream,
                                                                           std::int64_t expectedLength) const {
  if (stream.empty() || expectedLength < 1 || expectedLength > static_cast<std::int64_t>(maximumLength)) {
    return fail(DetailFusionError::invalidLength);
  }
  std::vector<std::uint8_t> output(static_cast<std::size_t>(expectedLength));
  // The expected length is at least 1, so the backend's 0 for failure can never pass as a match.
  if (backend_->decode(stream, output) != output.size()) return fail(DetailFusionError::decompressionFailed);
  return output;
}

}  // namespace vesk::media
