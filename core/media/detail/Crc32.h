#pragma once

#include <cstdint>
#include <span>

namespace vesk::media {

// The CRC-32 of IEEE 802.3, as zlib and PNG compute it: reflected polynomial 0xEDB88320,
// initial value 0xFFFFFFFF, the final value complemented. The CRC-32 of no bytes is 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace vesk::media
