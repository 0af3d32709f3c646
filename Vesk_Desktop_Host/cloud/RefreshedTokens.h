#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"

namespace vesk::host {

// Reply of POST /v1/auth/refresh: the new pair, which replaces the one spent. Times are whole
// seconds since 1970-01-01 UTC. The tokens are secrets.
struct RefreshedTokens {
  std::string accessToken;
  std::int64_t accessExpiresAt = 0;
  std::string refreshToken;
  std::int64_t refreshExpiresAt = 0;

  // All four members are required; other keys are ignored.
  static runtime::Result<RefreshedTokens, session::DecodingError> decode(const nlohmann::json& json);
  static runtime::Result<RefreshedTokens, session::DecodingError> decodeText(std::string_view text);

  friend bool operator==(const RefreshedTokens&, const RefreshedTokens&) = default;
};

}  // namespace vesk::host
