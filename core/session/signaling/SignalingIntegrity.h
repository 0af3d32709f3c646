#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/Uuid.h"
#include "core/session/signaling/P256PublicJWK.h"
#include "core/session/signaling/SignalingCrypto.h"

namespace vesk::session {

// One signed offer or answer as it travels through the signaling channel.
struct SignedSessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sessionID;
  std::string sdp;
  std::string sdpHash;
  std::string dtlsFingerprint;
  std::string signature;

  friend bool operator==(const SignedSessionDescription&, const SignedSessionDescription&) = default;
};

// The format of signed session descriptions and their check. Pure functions; the crypto comes
// in as an argument.
namespace SignalingIntegrity {

std::string base64URLEncode(std::span<const std::uint8_t> bytes);
// Accepts both the URL and the standard alphabet, with or without "=" fill. No value for a
// character outside the alphabet or a length that leaves a remainder of 1 after filling.
std::optional<std::vector<std::uint8_t>> base64URLDecode(std::string_view text);

// SHA-256 of the SDP's UTF-8 bytes, base64url without fill (43 characters).
std::string sdpHash(const SignalingCrypto& crypto, std::string_view sdp);
// The sha-256 fingerprint of the first matching "a=fingerprint" line, in upper case, or none.
std::optional<std::string> dtlsFingerprint(std::string_view sdp);
// "<UUID upper case>.<sdpHash>.<fingerprint>", the string that offers and answers sign.
std::string signedString(const runtime::Uuid& sessionID, std::string_view sdpHash, std::string_view fingerprint);

// Checks a received description against the session the verifier expects. Every failure is
// false; the reason is not reported.
bool verify(const SignalingCrypto& crypto, const runtime::Uuid& sessionID, std::string_view sdp,
            std::string_view claimedSDPHash, std::string_view claimedFingerprint, std::string_view signature,
            const P256PublicJWK& key);

}  // namespace SignalingIntegrity
}  // namespace vesk::session
