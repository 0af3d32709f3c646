#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk::media::fields {

// Readers for one key of a JSON object. A missing key or a value of the wrong kind throws a
// nlohmann::json exception, so decoding fails instead of inventing a default.

inline const nlohmann::json& field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("expected an object holding \"") + key + "\"",
                                             &object);
  }
  return object.at(key);
}

inline double number(const nlohmann::json& object, const char* key) {
  const auto& value = field(object, key);
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a number", &value);
  }
  return value.get<double>();
}

// A whole number that fits a signed 64-bit integer; 1.5 or 2^64 - 1 are refused, not truncated.
inline std::int64_t integer(const nlohmann::json& object, const char* key) {
  const auto& value = field(object, key);
  const bool fits = value.is_number_integer() &&
                    (!value.is_number_unsigned() ||
                     value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!fits) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a signed 64-bit integer",
                                             &value);
  }
  return value.get<std::int64_t>();
}

inline std::string text(const nlohmann::json& object, const char* key) {
  const auto& value = field(object, key);
  if (!value.is_string()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a string", &value);
  }
  return value.get<std::string>();
}

}  // namespace vesk::media::fields
