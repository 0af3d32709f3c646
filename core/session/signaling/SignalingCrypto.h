#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesk::session {

// The cryptography the signaling rules need, supplied by the platform layer so that these
// rules stay free of any crypto library.
class SignalingCrypto {
 public:
  virtual ~SignalingCrypto() = default;

  virtual std::array<std::uint8_t, 32> sha256(std::string_view text) const = 0;
  // ECDSA P-256 with SHA-256 over `message`. `point` is the uncompressed public key (65 bytes),
  // `signature` the raw r ‖ s form (64 bytes). No value when the point is not on the curve or
  // the bytes are not a valid raw signature; otherwise whether the signature verifies.
  virtual std::optional<bool> verifyP256(std::span<const std::uint8_t> point, std::span<const std::uint8_t> message,
                                         std::span<const std::uint8_t> signature) const = 0;
};

}  // namespace vesk::session
