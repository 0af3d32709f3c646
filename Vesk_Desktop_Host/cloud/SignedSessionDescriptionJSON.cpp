/*
 * Maps a signed session description to and from a flat JSON object of six strings. Both directions
 * spell out the same member names, so a name changed in one must be changed in the other or a
 * frame encoded here will no longer decode.
 */
#include "Vesk_Desktop_Host/cloud/SignedSessionDescriptionJSON.h"

#include <nlohmann/json.hpp>

#include "core/session/common/JSONMember.h"

namespace vesk::host {

// Checks presence and type of the members and copies their text unchanged. It does not compare the
// hash or the signature with the description; that is left to the user of the result.
runtime::Result<session::SignedSessionDescription, session::DecodingError> decodeSignedSessionDescription(
    const nlohmann::json& object) {
  auto root = session::jsonmember::requireObject(object, "");
  if (!root) return runtime::fail(root.error());
  session::SignedSessionDescription out;
  const std::pair<const char*, std::string*> members[] = {
      {"type", &out.type},       {"sessionID", &out.sessionID},           {"sdp", &out.sdp},
      {"sdpHash", &out.sdpHash}, {"dtlsFingerprint", &out.dtlsFingerprint}, {"signature", &out.signature}};
  // Stops at the first bad member in table order: with both "sdpHash" and "signature" missing, the
  // error names "sdpHash". The partly filled `out` is then discarded.
  for (const auto& [name, target] : members) {
    auto member = session::jsonmember::requiredString(object, name);
    if (!member) return runtime::fail(member.error());
    *target = std::move(member).value();
  }
  return out;
}

nlohmann::json encodeSignedSessionDescription(const session::SignedSessionDescription& description) {
  return {{"type", description.type},
          {"sessionID", description.sessionID},
          {"sdp", description.sdp},
          {"sdpHash", description.sdpHash},
          {"dtlsFingerprint", description.dtlsFingerprint},
          {"signature", description.signature}};
}

}  // namespace vesk::host
