#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"
#include "core/session/signaling/P256PublicJWK.h"

namespace vesk::host {

// "signaling_ready": the service tells the host that the session's channel is ready and hands it
// the tablet's public key, with which the tablet's answers are checked.
struct SignalingReady {
  std::string type;  // "signaling_ready"
  std::string role;  // the receiver's role; the host does not act on it
  // Whether the tablet is already connected; absent counts as true.
  std::optional<bool> peerConnected;
  session::P256PublicJWK peerPublicKeyJWK;

  // Members beyond these are ignored.
  static runtime::Result<SignalingReady, session::DecodingError> decode(const nlohmann::json& object);

  friend bool operator==(const SignalingReady&, const SignalingReady&) = default;
};

}  // namespace vesk::host
