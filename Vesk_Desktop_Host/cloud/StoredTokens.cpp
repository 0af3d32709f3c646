/*
 * Converts a token pair with its expiry times to the bytes of a JSON object and back. The two
 * directions depend on the same four keys, and items already stored were written with them, so
 * renaming a key makes those items undecodable.
 */
#include "Vesk_Desktop_Host/cloud/StoredTokens.h"

#include <nlohmann/json.hpp>

#include "core/runtime/BoundedJSON.h"
#include "core/session/common/JSONMember.h"

namespace vesk::host {

runtime::Result<std::vector<std::uint8_t>, std::string> StoredTokens::encode() const {
  const nlohmann::json object = {
      {"accessToken", accessToken},
      {"accessExpiresAt", accessExpiresAt},
      {"refreshToken", refreshToken},
      {"refreshExpiresAt", refreshExpiresAt},
  };
  try {
    // `dump` is strict by default and throws on invalid UTF-8, which is why the call sits inside
    // the try block.
    const std::string text = object.dump();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    // The library's message quotes the offending bytes, which belong to a token.
    return runtime::fail(std::string("A token is not valid UTF-8"));
  }
}

std::optional<StoredTokens> StoredTokens::decode(const std::vector<std::uint8_t>& bytes) {
  namespace member = session::jsonmember;
  // The view borrows `bytes` without copying and is used just for this parse. Empty input gives a
  // view of length 0.
  const auto parsed =
      runtime::parseBoundedJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  auto accessToken = member::requiredString(object, "accessToken");
  auto accessExpiresAt = member::requiredInt64(object, "accessExpiresAt");
  auto refreshToken = member::requiredString(object, "refreshToken");
  auto refreshExpiresAt = member::requiredInt64(object, "refreshExpiresAt");
  // The pair is taken whole or not at all: three good members and a missing "refreshExpiresAt"
  // still give none. Which member failed is not passed on.
  if (!accessToken || !accessExpiresAt || !refreshToken || !refreshExpiresAt) return std::nullopt;
  return StoredTokens{*accessToken, *accessExpiresAt, *refreshToken, *refreshExpiresAt};
}

}  // namespace vesk::host
