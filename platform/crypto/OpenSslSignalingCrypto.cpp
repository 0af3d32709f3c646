/*
 * Adapts the SHA-256 and P-256 functions to the signaling interface, folding their typed errors
 * into an empty optional.
 */
#include "platform/crypto/OpenSslSignalingCrypto.h"

#include "platform/crypto/Crypto.h"

namespace vesk::platform::crypto {

std::array<std::uint8_t, 32> OpenSslSignalingCrypto::sha256(std::string_view text) const {
  return crypto::sha256(text);
}

std::optional<bool> OpenSslSignalingCrypto::verifyP256(std::span<const std::uint8_t> point,
                                                       std::span<const std::uint8_t> message,
                                                       std::span<const std::uint8_t> signature) const {
  auto key = P256PublicKey::fromX963(point);
  // A point that gives no key and a malformed signature both read as none; false is left for a
  // well-formed signature that does not match.
  if (!key) return std::nullopt;
  auto verified = key->verifyRaw(message, signature);
  if (!verified) return std::nullopt;
  return *verified;
}

}  // namespace vesk::platform::crypto
