#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk::host {

// Body of POST /v1/turn/credentials: the session's identifier as canonical upper-case UUID
// text, left out ("{}") when the credentials are not for a session.
struct SessionTURNBody {
  std::optional<std::string> sessionID;

  nlohmann::json toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    if (sessionID) object["sessionID"] = *sessionID;
    return object;
  }
};

}  // namespace vesk::host
