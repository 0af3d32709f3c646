#pragma once

#include <string>
#include <utility>

namespace vesk::session {

// Why a JSON document could not be decoded into one of the session rules' values. The kinds
// follow what a caller reports: a member missing, null where a value is required, of the wrong
// JSON type, or present but unacceptable. `key` names the member that failed (empty for the
// document itself); `description` is a human-readable text for logs and error replies.
struct DecodingError {
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  Kind kind = Kind::dataCorrupted;
  std::string key;
  std::string description;

  static DecodingError typeMismatch(std::string key, std::string description) {
    return {Kind::typeMismatch, std::move(key), std::move(description)};
  }
  static DecodingError valueNotFound(std::string key, std::string description) {
    return {Kind::valueNotFound, std::move(key), std::move(description)};
  }
  static DecodingError keyNotFound(std::string key, std::string description) {
    return {Kind::keyNotFound, std::move(key), std::move(description)};
  }
  static DecodingError dataCorrupted(std::string key, std::string description) {
    return {Kind::dataCorrupted, std::move(key), std::move(description)};
  }

  friend bool operator==(const DecodingError&, const DecodingError&) = default;
};

}  // namespace vesk::session
