#pragma once

// Helpers for decoding the recovery-soak JSON forms. A shape failure (missing key, wrong type,
// integer out of range, unknown raw string) is reported with the path of the key, before any rule
// of the decoded type is checked.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/qualification/RecoverySoakErrors.h"
#include "core/qualification/RecoverySoakVocabulary.h"
#include "core/runtime/Result.h"

namespace vesk::qualification::soakjson {

template <class T>
using Field = runtime::Result<T, RecoverySoakJSONError>;

inline std::string joinPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string joined(path);
  joined.push_back('.');
  joined.append(key);
  return joined;
}

// The value under `key` of `object`, which must itself be a JSON object.
inline Field<const nlohmann::json*> member(const nlohmann::json& object, std::string_view key, std::string_view path) {
  if (!object.is_object()) return runtime::fail(RecoverySoakJSONError{std::string(path), "expected an object"});
  const auto found = object.find(key);
  if (found == object.end()) return runtime::fail(RecoverySoakJSONError{joinPath(path, key), "missing key"});
  return &*found;
}

// An unsigned JSON integer that fits `U`.
template <class U>
Field<U> unsignedValue(const nlohmann::json& object, std::string_view key, std::string_view path) {
  auto value = member(object, key, path);
  if (!value) return runtime::fail(value.error());
  const nlohmann::json& v = **value;
  if (!v.is_number_integer()) return runtime::fail(RecoverySoakJSONError{joinPath(path, key), "expected an integer"});
  // Parsed text stores non-negative integers as unsigned; values built in code may be signed.
  const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
  if (negative || v.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
    return runtime::fail(RecoverySoakJSONError{joinPath(path, key), "integer out of range"});
  }
  return static_cast<U>(v.get<std::uint64_t>());
}

inline Field<bool> boolValue(const nlohmann::json& object, std::string_view key, std::string_view path) {
  auto value = member(object, key, path);
  if (!value) return runtime::fail(value.error());
  if (!(*value)->is_boolean()) return runtime::fail(RecoverySoakJSONError{joinPath(path, key), "expected a Boolean"});
  return (*value)->get<bool>();
}

inline Field<std::string> stringValue(const nlohmann::json& object, std::string_view key, std::string_view path) {
  auto value = member(object, key, path);
  if (!value) return runtime::fail(value.error());
  if (!(*value)->is_string()) return runtime::fail(RecoverySoakJSONError{joinPath(path, key), "expected a string"});
  return (*value)->get<std::string>();
}

template <class E>
Field<E> enumValue(const nlohmann::json& object, std::string_view key, std::string_view path) {
  auto text = stringValue(object, key, path);
  if (!text) return runtime::fail(text.error());
  if (auto value = fromRawValue<E>(*text)) return *value;
  return runtime::fail(RecoverySoakJSONError{joinPath(path, key), "unknown value"});
}

}  // namespace vesk::qualification::soakjson

// Binds `var` to the decoded value of `expr` (a Result), or returns its error as a decode error.
#define VESK_SOAK_DECODE(var, expr)                                                               \
  auto var##Decoded = (expr);                                                                     \
  if (!var##Decoded) {                                                                            \
    return ::vesk::runtime::fail(::vesk::qualification::RecoverySoakDecodeError(var##Decoded.error())); \
  }                                                                                               \
  auto var = std::move(var##Decoded).value()
