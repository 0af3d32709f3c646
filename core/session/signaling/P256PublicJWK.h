#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vesk::session {

// A P-256 public key as a JSON Web Key. Decoding accepts any strings for the four members
// (they are examined only when the key is used) and ignores other keys.
struct P256PublicJWK {
  std::string kty;
  std::string crv;
  std::string x;
  std::string y;

  static P256PublicJWK make(std::string x, std::string y) { return {"EC", "P-256", std::move(x), std::move(y)}; }

  nlohmann::json toJSON() const;
  // No value when a member is missing or not a string.
  static bool fromJSON(const nlohmann::json& json, P256PublicJWK& out);

  friend bool operator==(const P256PublicJWK&, const P256PublicJWK&) = default;
};

}  // namespace vesk::session
