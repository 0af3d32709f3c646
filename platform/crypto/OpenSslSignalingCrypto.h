/*
 * Gives the signaling rules their hashing and signature checks through a stateless object, so one
 * instance can serve many checks.
 */
#pragma once

#include "core/session/signaling/SignalingCrypto.h"

namespace vesk::platform::crypto {

// The signaling rules' crypto over OpenSSL.
class OpenSslSignalingCrypto final : public session::SignalingCrypto {
 public:
  std::array<std::uint8_t, 32> sha256(std::string_view text) const override;
  // None when the key or signature cannot be used, false when it simply does not match.
  std::optional<bool> verifyP256(std::span<const std::uint8_t> point, std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t> signature) const override;
};

}  // namespace vesk::platform::crypto
