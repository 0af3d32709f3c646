/*
 * Decodes one ICE server from JSON, checking the members in turn and returning the first error
 * found, so a partly filled server is never handed out.
 */
#include "Vesk_Desktop_Host/cloud/IceServer.h"

#include <nlohmann/json.hpp>

#include "core/session/common/JSONMember.h"

namespace vesk::host {

namespace member = session::jsonmember;
using runtime::fail;

runtime::Result<IceServer, session::DecodingError> IceServer::decode(const nlohmann::json& json) {
  auto object = member::requireObject(json, "");
  if (!object) return fail(object.error());
  auto urls = member::requiredValue(json, "urls");
  if (!urls) return fail(urls.error());
  // `urls` holds a pointer inside a result, hence the double dereference for the JSON value
  // itself.
  if (!(*urls)->is_array()) {
    return fail(session::DecodingError::typeMismatch("urls", "Expected to decode Array<String> but found " +
                                                                 member::typeName(**urls) + " instead"));
  }
  IceServer server;
  // One entry that is not text rejects the whole server; an empty array passes and leaves `urls`
  // empty.
  for (const nlohmann::json& url : **urls) {
    if (!url.is_string()) {
      return fail(session::DecodingError::typeMismatch("urls", "Expected to decode String but found " +
                                                                   member::typeName(url) + " instead"));
    }
    server.urls.push_back(url.get<std::string>());
  }
  // A missing or null member succeeds with no value, so only one of the wrong type ends the
  // decoding here.
  auto username = member::optionalString(json, "username");
  if (!username) return fail(username.error());
  auto credential = member::optionalString(json, "credential");
  if (!credential) return fail(credential.error());
  server.username = *username;
  server.credential = *credential;
  return server;
}

}  // namespace vesk::host
