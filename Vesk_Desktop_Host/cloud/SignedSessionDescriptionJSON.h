#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"
#include "core/session/signaling/SignalingIntegrity.h"

namespace vesk::host {

// The frame of an "offer" or "answer": the six text members of a signed description, each
// required; other members are ignored.
runtime::Result<session::SignedSessionDescription, session::DecodingError> decodeSignedSessionDescription(
    const nlohmann::json& object);
nlohmann::json encodeSignedSessionDescription(const session::SignedSessionDescription& description);

}  // namespace vesk::host
