#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"

namespace vesk::host {

// "ice": one ICE candidate, sent by the host for its current peer connection and received from
// the tablet.
struct SignalingICECandidate {
  std::string type = "ice";
  std::string candidate;             // the candidate line as the WebRTC stack gives it
  std::optional<std::string> sdpMid;  // omitted from the frame when absent
  std::int32_t sdpMLineIndex = 0;

  static runtime::Result<SignalingICECandidate, session::DecodingError> decode(const nlohmann::json& object);
  nlohmann::json toJSON() const;

  friend bool operator==(const SignalingICECandidate&, const SignalingICECandidate&) = default;
};

}  // namespace vesk::host
