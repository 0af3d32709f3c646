#pragma once

#include "core/media/detail/LZFSEBackend.h"

namespace vesk::platform::compression {

// The detail plane's LZFSE backend over this library's own encoder and decoder.
class PortableLZFSE final : public media::LZFSEBackend {
 public:
  std::size_t encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const override;
  std::size_t decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const override;
};

}  // namespace vesk::platform::compression
