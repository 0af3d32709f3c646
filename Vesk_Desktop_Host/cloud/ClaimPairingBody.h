#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/DeviceKind.h"
#include "core/session/signaling/P256PublicJWK.h"

namespace vesk::host {

// Body of POST /v1/pairings/<id>/claim, the claim of a pairing link. `secret` is the link's
// pairing secret: never log the body.
struct ClaimPairingBody {
  std::string secret;
  std::string deviceID;  // canonical upper-case UUID text
  std::string deviceName = "Mac";
  session::P256PublicJWK publicKeyJWK;
  DeviceKind deviceKind = DeviceKind::mac;

  nlohmann::json toJSON() const {
    return {{"secret", secret},
            {"deviceID", deviceID},
            {"deviceName", deviceName},
            {"publicKeyJWK", publicKeyJWK.toJSON()},
            {"deviceKind", std::string(deviceKindRawValue(deviceKind))}};
  }
};

}  // namespace vesk::host
