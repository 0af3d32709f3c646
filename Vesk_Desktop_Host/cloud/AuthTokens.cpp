/*
 * Decodes a pairing reply by letting RefreshedTokens read the token pair and then adding the
 * device identifier from the same object.
 */
#include "Vesk_Desktop_Host/cloud/AuthTokens.h"

#include "Vesk_Desktop_Host/cloud/RefreshedTokens.h"
#include "Vesk_Desktop_Host/cloud/ReplyText.h"
#include "core/session/common/JSONMember.h"

namespace vesk::host {

namespace member = session::jsonmember;
using runtime::fail;

runtime::Result<AuthTokens, session::DecodingError> AuthTokens::decode(const nlohmann::json& json) {
  // The pair is checked first, so its error is the one reported when `deviceID` is bad too.
  auto pair = RefreshedTokens::decode(json);
  if (!pair) return fail(pair.error());
  auto deviceID = member::requiredString(json, "deviceID");
  if (!deviceID) return fail(deviceID.error());
  return AuthTokens{pair->accessToken, pair->accessExpiresAt, pair->refreshToken, pair->refreshExpiresAt, *deviceID};
}

runtime::Result<AuthTokens, session::DecodingError> AuthTokens::decodeText(std::string_view text) {
  return decodeReplyText<AuthTokens>(text);
}

}  // namespace vesk::host
