/*
 * Turns the reply to a token refresh into a RefreshedTokens value, all or nothing. Text enters
 * through decodeText, which parses it and hands the JSON to decode; decode reads one member at a
 * time and returns the first error it meets.
 */
#include "Vesk_Desktop_Host/cloud/RefreshedTokens.h"

#include "Vesk_Desktop_Host/cloud/ReplyText.h"
#include "core/session/common/JSONMember.h"

namespace vesk::host {

namespace member = session::jsonmember;
using runtime::fail;

runtime::Result<RefreshedTokens, session::DecodingError> RefreshedTokens::decode(const nlohmann::json& json) {
  auto object = member::requireObject(json, "");
  if (!object) return fail(object.error());
  auto accessToken = member::requiredString(json, "accessToken");
  if (!accessToken) return fail(accessToken.error());
  auto accessExpiresAt = member::requiredInt64(json, "accessExpiresAt");
  if (!accessExpiresAt) return fail(accessExpiresAt.error());
  auto refreshToken = member::requiredString(json, "refreshToken");
  if (!refreshToken) return fail(refreshToken.error());
  auto refreshExpiresAt = member::requiredInt64(json, "refreshExpiresAt");
  if (!refreshExpiresAt) return fail(refreshExpiresAt.error());
  // Every read above has succeeded, so the dereferences are valid. The values follow the
  // declaration order of the struct; swapping the two tokens or the two times would still compile.
  return RefreshedTokens{*accessToken, *accessExpiresAt, *refreshToken, *refreshExpiresAt};
}

runtime::Result<RefreshedTokens, session::DecodingError> RefreshedTokens::decodeText(std::string_view text) {
  return decodeReplyText<RefreshedTokens>(text);
}

}  // namespace vesk::host
