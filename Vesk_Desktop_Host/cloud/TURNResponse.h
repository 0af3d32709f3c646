#pragma once

#include <string_view>
#include <vector>

#include "Vesk_Desktop_Host/cloud/IceServer.h"

namespace vesk::host {

// Reply of POST /v1/turn/credentials: the ICE servers of a peer connection.
struct TURNResponse {
  std::vector<IceServer> iceServers;

  // True when any URL of any server is a relay ("turn:" or "turns:"): the readiness relay probe.
  bool hasRelay() const;

  static runtime::Result<TURNResponse, session::DecodingError> decode(const nlohmann::json& json);
  static runtime::Result<TURNResponse, session::DecodingError> decodeText(std::string_view text);

  friend bool operator==(const TURNResponse&, const TURNResponse&) = default;
};

}  // namespace vesk::host
