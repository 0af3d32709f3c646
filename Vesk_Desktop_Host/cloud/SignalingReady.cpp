/*
 * Builds a SignalingReady from its JSON frame, including the peer's public key, which is a nested
 * object. The members are read in a fixed order into a local value, and the first one that fails
 * ends the decoding with its error.
 */
#include "Vesk_Desktop_Host/cloud/SignalingReady.h"

#include <nlohmann/json.hpp>

#include "core/session/common/JSONMember.h"

namespace vesk::host {

using session::DecodingError;
namespace jsonmember = session::jsonmember;

runtime::Result<SignalingReady, DecodingError> SignalingReady::decode(const nlohmann::json& object) {
  auto root = jsonmember::requireObject(object, "");
  if (!root) return runtime::fail(root.error());
  SignalingReady ready;
  auto type = jsonmember::requiredString(object, "type");
  if (!type) return runtime::fail(type.error());
  ready.type = std::move(type).value();
  auto role = jsonmember::requiredString(object, "role");
  if (!role) return runtime::fail(role.error());
  ready.role = std::move(role).value();

  // An absent or null member leaves peerConnected as SignalingReady initialises it. Another
  // non-boolean, such as 1 or "true", is a typeMismatch error and is not converted.
  if (auto it = object.find("peerConnected"); it != object.end() && !it->is_null()) {
    if (!it->is_boolean()) {
      return runtime::fail(DecodingError::typeMismatch(
          "peerConnected", "Expected to decode Bool but found " + jsonmember::typeName(*it) + " instead"));
    }
    ready.peerConnected = it->get<bool>();
  }

  auto key = jsonmember::requiredValue(object, "peerPublicKeyJWK");
  if (!key) return runtime::fail(key.error());
  auto keyObject = jsonmember::requireObject(*key.value(), "peerPublicKeyJWK");
  if (!keyObject) return runtime::fail(keyObject.error());
  // The two arrays run in parallel: names[2], "x", is read into members[2], the key's x. A further
  // key member needs an entry at the same position in both, and a higher loop bound.
  std::string* const members[] = {&ready.peerPublicKeyJWK.kty, &ready.peerPublicKeyJWK.crv, &ready.peerPublicKeyJWK.x,
                                  &ready.peerPublicKeyJWK.y};
  const char* const names[] = {"kty", "crv", "x", "y"};
  for (int i = 0; i < 4; ++i) {
    auto member = jsonmember::requiredString(*key.value(), names[i]);
    if (!member) return runtime::fail(member.error());
    *members[i] = std::move(member).value();
  }
  return ready;
}

}  // namespace vesk::host
