#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vesk::host {

// Body of POST /v1/auth/refresh. Both members are secrets or tied to one: never log it.
struct RefreshBody {
  std::string refreshToken;
  std::string requestID;

  nlohmann::json toJSON() const { return {{"refreshToken", refreshToken}, {"requestID", requestID}}; }
};

}  // namespace vesk::host
