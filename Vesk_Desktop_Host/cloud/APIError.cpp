/*
 * Derives an error code from a failed reply's body, starting from the fallback code and replacing
 * it only after the checks pass.
 */
#include "Vesk_Desktop_Host/cloud/APIError.h"

#include <nlohmann/json.hpp>

#include "core/runtime/BoundedJSON.h"

namespace vesk::host {

APIError APIError::fromReply(std::int64_t status, std::string_view body) {
  APIError error{status, std::string(kRequestFailed)};
  const auto parsed = runtime::parseBoundedJSON(body);
  if (!parsed || !parsed->is_object()) return error;
  const nlohmann::json& object = *parsed;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) return error;
  }
  // The loop above proved each value to be text, so `get` cannot throw here.
  if (auto it = object.find("error"); it != object.end()) error.code = it->get<std::string>();
  return error;
}

}  // namespace vesk::host
