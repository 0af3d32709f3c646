/*
 * Lays out the signed text in one fixed form; changing any byte of it, even the last newline,
 * invalidates existing signatures.
 */
#include "Vesk_Desktop_Host/update/UpdateSignature.h"

namespace vesk::host::update {

std::string UpdateSignature::message(std::int64_t build, std::uint64_t length,
                                     const platform::crypto::Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // High four bits first, keeping leading zeros: 0x0a becomes "0a".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return "vesk-host-update-v2\nbuild=" + std::to_string(build) + "\nlength=" + std::to_string(length) +
         "\nsha256=" + hex + "\n";
}

}  // namespace vesk::host::update
