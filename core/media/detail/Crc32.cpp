/*
 * Computes a CRC-32 with lookup tables built at compile time: eight bytes per step while they
 * last, then byte by byte through the first table.
 */
#include "core/media/detail/Crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace vesk::media {

namespace {

// Eight tables, so that the main loop folds eight bytes per step ("slicing by eight"):
// table[k][b] is the CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t previous = tables[k - 1][byte];
      // Appends one zero byte to the CRC from the previous table: its low byte is folded through
      // table 0 and the rest moves down by eight bits.
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr Tables kTables = makeTables();

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 8) {
    std::uint32_t low, high;
    // memcpy is used because the input need not be aligned for 32-bit reads.
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      low = __builtin_bswap32(low);
      high = __builtin_bswap32(high);
    }
    // The running CRC is 32 bits wide, so it touches only the first four bytes.
    low ^= crc;
    // The first byte has seven more behind it in this step and so takes table 7; the last takes
    // table 0.
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
    at += 8;
    left -= 8;
  }
  while (left-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *at++) & 0xFF];
  return ~crc;
}

}  // namespace vesk::media
