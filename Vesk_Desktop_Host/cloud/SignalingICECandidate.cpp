/*
 * Converts an ICE candidate between its JSON frame and the struct. Decoding fills a local value
 * member by member and returns at the first error, so a caller gets a whole candidate or none;
 * encoding writes the same keys back.
 */
#include "Vesk_Desktop_Host/cloud/SignalingICECandidate.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/session/common/JSONMember.h"

namespace vesk::host {

using session::DecodingError;
namespace jsonmember = session::jsonmember;

runtime::Result<SignalingICECandidate, DecodingError> SignalingICECandidate::decode(const nlohmann::json& object) {
  auto root = jsonmember::requireObject(object, "");
  if (!root) return runtime::fail(root.error());
  SignalingICECandidate out;
  auto type = jsonmember::requiredString(object, "type");
  if (!type) return runtime::fail(type.error());
  out.type = std::move(type).value();
  auto candidate = jsonmember::requiredString(object, "candidate");
  if (!candidate) return runtime::fail(candidate.error());
  out.candidate = std::move(candidate).value();
  // Two layers: the result reports a failed read, while the optional inside it is empty when there
  // is no mid, which is not an error.
  auto mid = jsonmember::optionalString(object, "sdpMid");
  if (!mid) return runtime::fail(mid.error());
  out.sdpMid = std::move(mid).value();
  auto index = jsonmember::requiredInt64(object, "sdpMLineIndex");
  if (!index) return runtime::fail(index.error());
  // The index is read as 64 bits and checked before it is narrowed: 2147483648 gives a
  // dataCorrupted error instead of wrapping to a negative index. Negative values that fit, such as
  // -1, pass.
  if (*index < std::numeric_limits<std::int32_t>::min() || *index > std::numeric_limits<std::int32_t>::max()) {
    return runtime::fail(DecodingError::dataCorrupted(
        "sdpMLineIndex", "Parsed JSON number <" + std::to_string(*index) + "> does not fit in Int32"));
  }
  out.sdpMLineIndex = static_cast<std::int32_t>(*index);
  return out;
}

nlohmann::json SignalingICECandidate::toJSON() const {
  nlohmann::json out = {{"type", type}, {"candidate", candidate}, {"sdpMLineIndex", sdpMLineIndex}};
  if (sdpMid) out["sdpMid"] = *sdpMid;
  return out;
}

}  // namespace vesk::host
