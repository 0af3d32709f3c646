#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"

namespace vesk::host {

// Reply of both pairing claims: the first token pair of the registered host and the device
// identifier the service returns for it. Times are whole seconds since 1970-01-01 UTC.
struct AuthTokens {
  std::string accessToken;
  std::int64_t accessExpiresAt = 0;
  std::string refreshToken;
  std::int64_t refreshExpiresAt = 0;
  std::string deviceID;

  // All five members are required; other keys are ignored.
  static runtime::Result<AuthTokens, session::DecodingError> decode(const nlohmann::json& json);
  static runtime::Result<AuthTokens, session::DecodingError> decodeText(std::string_view text);

  friend bool operator==(const AuthTokens&, const AuthTokens&) = default;
};

}  // namespace vesk::host
