/*
 * Decodes the service's list of ICE servers and tells whether it contains a relay. One malformed
 * entry fails the whole reply, so a caller never works with a shortened list.
 */
#include "Vesk_Desktop_Host/cloud/TURNResponse.h"

#include "Vesk_Desktop_Host/cloud/ReplyText.h"
#include "core/session/common/JSONMember.h"

namespace vesk::host {

namespace member = session::jsonmember;
using runtime::fail;

bool TURNResponse::hasRelay() const {
  for (const IceServer& server : iceServers) {
    for (const std::string& url : server.urls) {
      // Both prefixes are needed, because "turns:" has an "s" where "turn:" has its colon. A
      // "stun:" URL matches neither, so a list of STUN servers gives false.
      if (url.starts_with("turn:") || url.starts_with("turns:")) return true;
    }
  }
  return false;
}

runtime::Result<TURNResponse, session::DecodingError> TURNResponse::decode(const nlohmann::json& json) {
  auto object = member::requireObject(json, "");
  if (!object) return fail(object.error());
  auto servers = member::requiredValue(json, "iceServers");
  if (!servers) return fail(servers.error());
  // `servers` holds a pointer to the array inside `json`, hence the double dereference; `json`
  // must stay alive while it is used.
  if (!(*servers)->is_array()) {
    return fail(session::DecodingError::typeMismatch("iceServers", "Expected to decode Array<IceServer> but found " +
                                                                       member::typeName(**servers) + " instead"));
  }
  TURNResponse response;
  // An empty array runs no iteration and decodes successfully to no servers, for which `hasRelay`
  // is false.
  for (const nlohmann::json& entry : **servers) {
    auto server = IceServer::decode(entry);
    if (!server) return fail(server.error());
    response.iceServers.push_back(std::move(*server));
  }
  return response;
}

// The entry point that `VeskAPIClient::request` needs from a reply type: it calls
// `Reply::decodeText` on the body.
runtime::Result<TURNResponse, session::DecodingError> TURNResponse::decodeText(std::string_view text) {
  return decodeReplyText<TURNResponse>(text);
}

}  // namespace vesk::host
