#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"
#include "core/session/common/JSONMember.h"

namespace vesk::host {

// Parses a reply body as JSON; an empty, malformed or too deeply nested body is a dataCorrupted
// decoding error that does not quote the body.
inline runtime::Result<nlohmann::json, session::DecodingError> parseReplyText(std::string_view text) {
  return session::jsonmember::parseDocument(text);
}

// Decodes a reply body into `T` with `T::decode`.
template <class T>
runtime::Result<T, session::DecodingError> decodeReplyText(std::string_view text) {
  auto json = parseReplyText(text);
  if (!json) return runtime::fail(json.error());
  return T::decode(*json);
}

}  // namespace vesk::host
