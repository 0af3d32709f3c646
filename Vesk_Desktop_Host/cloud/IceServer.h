#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"

namespace vesk::host {

// One ICE server of a TURN credentials reply. Relay URLs begin with "turn:" or "turns:". The
// credential is a secret.
struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  // `urls` is required; `username` and `credential` may be missing or null.
  static runtime::Result<IceServer, session::DecodingError> decode(const nlohmann::json& json);

  friend bool operator==(const IceServer&, const IceServer&) = default;
};

}  // namespace vesk::host
