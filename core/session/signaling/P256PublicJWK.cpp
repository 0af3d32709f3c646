/*
 * Converts a P-256 public key to and from a JSON object with the members kty, crv, x and y.
 */
#include "core/session/signaling/P256PublicJWK.h"

#include <nlohmann/json.hpp>

namespace vesk::session {

nlohmann::json P256PublicJWK::toJSON() const { return {{"kty", kty}, {"crv", crv}, {"x", x}, {"y", y}}; }

bool P256PublicJWK::fromJSON(const nlohmann::json& json, P256PublicJWK& out) {
  if (!json.is_object()) return false;
  // Members are gathered in a local key, so a failed call leaves `out` untouched.
  P256PublicJWK key;
  const std::pair<const char*, std::string*> members[] = {{"kty", &key.kty}, {"crv", &key.crv}, {"x", &key.x}, {"y", &key.y}};
  for (const auto& [name, target] : members) {
    auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return false;
    *target = it->get<std::string>();
  }
  out = std::move(key);
  return true;
}

}  // namespace vesk::session
