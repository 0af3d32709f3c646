#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::session {

// What the user gives the host to register it with the service, read from typed or pasted
// text: the six-digit connection code, a pairing link ("vesk://pair/<uuid>?secret=…"), or a
// pairing identifier joined to a six-digit secret ("<uuid>#123456").
//
// The secret is held in memory only: never store or log it.
struct PairingCredential {
  enum class Kind { scoped, shortCode };

  Kind kind = Kind::shortCode;
  std::string pairingID;  // `scoped`: the pairing's UUID text, letter case unchanged
  std::string secret;     // `scoped`: the pairing's secret
  std::string code;       // `shortCode`: six ASCII digits

  static PairingCredential scoped(std::string pairingID, std::string secret) {
    return {Kind::scoped, std::move(pairingID), std::move(secret), {}};
  }
  static PairingCredential shortCode(std::string code) { return {Kind::shortCode, {}, {}, std::move(code)}; }

  // The credential in `text` after trimming Unicode white space from both ends; none for
  // anything malformed (no partial credential). A six-digit text is always a short code. A link
  // with the right scheme, host and secret item but a bad identifier or an empty secret is
  // refused outright rather than read another way.
  static std::optional<PairingCredential> parse(std::string_view text);

  friend bool operator==(const PairingCredential&, const PairingCredential&) = default;
};

// True for 8-4-4-4-12 hexadecimal digits in either letter case.
bool isUUIDString(std::string_view text);

}  // namespace vesk::session
