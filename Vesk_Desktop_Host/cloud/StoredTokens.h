#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/Result.h"

namespace vesk::host {

// The host's credentials for the cloud service as kept in the secret store: the access token,
// the refresh token and their expiry times in whole seconds since 1970-01-01 UTC. The tokens
// are secrets: never log or show them.
struct StoredTokens {
  std::string accessToken;
  std::int64_t accessExpiresAt = 0;
  std::string refreshToken;
  std::int64_t refreshExpiresAt = 0;

  // The UTF-8 JSON object with exactly the keys "accessToken", "accessExpiresAt",
  // "refreshToken" and "refreshExpiresAt", the times as integer numbers. Fails (with a
  // description that never contains a token) when a token is not valid UTF-8.
  runtime::Result<std::vector<std::uint8_t>, std::string> encode() const;
  // None when the bytes are not such an object: a member missing, null or of another type.
  static std::optional<StoredTokens> decode(const std::vector<std::uint8_t>& bytes);

  friend bool operator==(const StoredTokens&, const StoredTokens&) = default;
};

}  // namespace vesk::host
