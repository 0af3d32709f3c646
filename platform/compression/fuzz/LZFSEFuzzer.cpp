// Decodes arbitrary bytes as an LZFSE stream (it must fail cleanly or succeed, never read or
// write out of bounds), and checks that encoding the same bytes round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/compression/LZFSEDecoder.h"
#include "platform/compression/LZFSEEncoder.h"

using namespace vesk::platform::compression;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> output(1 << 18);
  (void)lzfseDecode(input, output);
  std::vector<std::uint8_t> tiny(size % 64);
  (void)lzfseDecode(input, tiny);

  const std::vector<std::uint8_t> stream = lzfseEncode(input);
  auto back = lzfseDecode(stream, size);
  if (!back.ok() || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
