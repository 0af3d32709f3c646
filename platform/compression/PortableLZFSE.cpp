/*
 * Passes both calls straight to the codec functions; encode's size comes back unchanged, while
 * decode folds its error result into a size.
 */
#include "platform/compression/PortableLZFSE.h"

#include "platform/compression/LZFSEDecoder.h"
#include "platform/compression/LZFSEEncoder.h"

namespace vesk::platform::compression {

std::size_t PortableLZFSE::encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const {
  return lzfseEncode(source, destination);
}

std::size_t PortableLZFSE::decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const {
  auto written = lzfseDecode(source, destination);
  // The error kind is dropped here.
  return written.ok() ? *written : 0;
}

}  // namespace vesk::platform::compression
