#pragma once

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::session::jsonmember {

// Strict reads of one member of a JSON object, reporting failures the same way for every
// document the session rules decode:
//   - the member is missing:             keyNotFound on its key
//   - the member is null:                valueNotFound (the `optional...` forms return none instead)
//   - the member has another JSON type:  typeMismatch
//   - a number that is not a whole number or does not fit the integer type: dataCorrupted
// `object` must be a JSON object; use `requireObject` first.

template <class T>
using Read = runtime::Result<T, DecodingError>;

// The JSON type name used in error descriptions ("string", "number", "object", ...).
std::string typeName(const nlohmann::json& value);

// Succeeds when `value` is an object; otherwise a typeMismatch on `key`.
Read<const nlohmann::json*> requireObject(const nlohmann::json& value, std::string_view key);

Read<std::int64_t> requiredInt64(const nlohmann::json& object, std::string_view key);
Read<std::optional<std::int64_t>> optionalInt64(const nlohmann::json& object, std::string_view key);
Read<std::uint32_t> requiredUInt32(const nlohmann::json& object, std::string_view key);
Read<std::uint64_t> requiredUInt64(const nlohmann::json& object, std::string_view key);
Read<std::string> requiredString(const nlohmann::json& object, std::string_view key);
Read<std::optional<std::string>> optionalString(const nlohmann::json& object, std::string_view key);
Read<bool> requiredBool(const nlohmann::json& object, std::string_view key);

// The member itself, which must be present and not null (an object, array or any other value).
Read<const nlohmann::json*> requiredValue(const nlohmann::json& object, std::string_view key);

// Parses a whole document with the host's bounded parse (runtime::parseBoundedJSON): text that
// is not JSON, and text nested deeper than runtime::kMaximumJSONDepth, are dataCorrupted errors
// on the document (empty key) whose description says which; it never quotes the text.
Read<nlohmann::json> parseDocument(std::string_view text);

}  // namespace vesk::session::jsonmember
