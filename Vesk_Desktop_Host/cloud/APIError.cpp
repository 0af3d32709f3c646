#include "Vesk_Desktop_Host/cloud/APIError.h"

#include <nlohmann/json.hpp>

namespace vesk::host {

APIError APIError::fromReply(std::int64_t status, std::string_view body) {
  APIError error{status, std::string(kRequestFailed)};
  const nlohmann::json object = nlohmann::json::parse(body, nullptr, false);
  if (!object.is_object()) return error;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) return error;
  }
  if (auto it = object.find("error"); it != object.end()) error.code = it->get<std::string>();
  return error;
}

}  // namespace vesk::host
