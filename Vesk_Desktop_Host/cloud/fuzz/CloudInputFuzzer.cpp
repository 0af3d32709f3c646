// Fuzz target for what the host decodes from the cloud service and, through it, from the tablet:
// signaling frames (with the signed description's check and the audio rewrite of its SDP),
// presence frames, and the API replies (pairing claim, token refresh, ICE servers, error bodies)
// and the tokens read back from the secret store. The first byte picks the decoder; the rest is
// the text.
//
// Checked beyond "no crash, no undefined behaviour, no leak": decoding is a function of the text;
// an event the host sends (ICE candidate, signed description) decodes back to itself; tokens
// written to the store read back the same; a claim reply is a refresh reply plus a device; an
// error code is the body's own "error" text or "request_failed"; the audio rewrite of an SDP is
// the same when applied twice.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/APIError.h"
#include "Vesk_Desktop_Host/cloud/AuthTokens.h"
#include "Vesk_Desktop_Host/cloud/RefreshedTokens.h"
#include "Vesk_Desktop_Host/cloud/SignalingSocket.h"
#include "Vesk_Desktop_Host/cloud/SignedSessionDescriptionJSON.h"
#include "Vesk_Desktop_Host/cloud/StoredTokens.h"
#include "Vesk_Desktop_Host/cloud/TURNResponse.h"
#include "Vesk_Desktop_Host/model/PresenceEvent.h"
#include "core/media/live/SystemAudioSDP.h"
#include "core/runtime/Uuid.h"
#include "core/session/service/PairingCredential.h"
#include "core/session/signaling/SignalingIntegrity.h"

namespace {

using namespace vesk;
using host::SignalingEvent;
using host::SignalingSocket;

void check(bool condition) {
  if (!condition) std::abort();
}

// Stands in for the platform's crypto: the digest is the text's first 32 bytes, and a signature
// "verifies" when its first byte is even, so that every step of the check is reachable.
class FakeCrypto final : public session::SignalingCrypto {
 public:
  std::array<std::uint8_t, 32> sha256(std::string_view text) const override {
    std::array<std::uint8_t, 32> digest{};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 32), digest.begin());
    return digest;
  }
  std::optional<bool> verifyP256(std::span<const std::uint8_t> point, std::span<const std::uint8_t>,
                                 std::span<const std::uint8_t> signature) const override {
    check(point.size() == 65 && point[0] == 0x04 && signature.size() == 64);
    if (signature[0] == 0xFF) return std::nullopt;
    return signature[0] % 2 == 0;
  }
};

void fuzzSignalingFrame(const std::string& text) {
  const auto event = SignalingSocket::decodeFrame(text);
  const auto again = SignalingSocket::decodeFrame(text);
  check(static_cast<bool>(event) == static_cast<bool>(again));
  if (!event) {
    check(again.error() == event.error());
    (void)event.error().describe();
    return;
  }
  check(*event == *again);
  switch (event->kind) {
    case SignalingEvent::Kind::ice: {
      // The host sends candidates in the same form: what it would send reads back the same.
      std::string sent;
      try {
        sent = event->iceValue().toJSON().dump();
      } catch (const nlohmann::json::exception&) {
        std::abort();  // the frame was UTF-8, so is every text taken from it
      }
      const auto back = SignalingSocket::decodeFrame(sent);
      check(back && back->kind == SignalingEvent::Kind::ice && back->iceValue() == event->iceValue());
      break;
    }
    case SignalingEvent::Kind::description: {
      const auto& description = event->descriptionValue();
      const auto back = SignalingSocket::decodeFrame(host::encodeSignedSessionDescription(description).dump());
      check(back && *back == *event);
      const FakeCrypto crypto;
      const auto sessionID = runtime::Uuid::parse(description.sessionID).value_or(runtime::Uuid{});
      const session::P256PublicJWK key{"EC", "P-256", description.sdpHash, description.dtlsFingerprint};
      (void)session::SignalingIntegrity::verify(crypto, sessionID, description.sdp, description.sdpHash,
                                                description.dtlsFingerprint, description.signature, key);
      const std::string stereo = media::SystemAudioSDP::enableOpusStereo(description.sdp);
      check(media::SystemAudioSDP::enableOpusStereo(stereo) == stereo);
      break;
    }
    case SignalingEvent::Kind::ready: {
      const FakeCrypto crypto;
      const auto& key = event->readyValue().peerPublicKeyJWK;
      (void)session::SignalingIntegrity::verify(crypto, runtime::Uuid{}, key.x, key.y, key.kty, key.crv, key);
      break;
    }
    default: break;
  }
}

void fuzzPresenceFrame(std::string_view text) {
  const auto event = host::PresenceEvent::decode(text);
  check(event == host::PresenceEvent::decode(text));
  if (!event || !event->sessionID) return;
  // The invitation's session is read as the listener reads it.
  if (session::isUUIDString(*event->sessionID)) check(runtime::Uuid::parse(*event->sessionID).has_value());
}

void fuzzClaimReply(std::string_view text) {
  const auto claimed = host::AuthTokens::decodeText(text);
  const auto refreshed = host::RefreshedTokens::decodeText(text);
  if (!claimed) return;
  check(static_cast<bool>(refreshed));
  check(claimed->accessToken == refreshed->accessToken && claimed->refreshToken == refreshed->refreshToken &&
        claimed->accessExpiresAt == refreshed->accessExpiresAt &&
        claimed->refreshExpiresAt == refreshed->refreshExpiresAt);
}

void fuzzICEServers(std::string_view text) {
  const auto decoded = host::TURNResponse::decodeText(text);
  if (!decoded) return;
  (void)decoded->hasRelay();
}

void fuzzErrorReply(std::string_view text) {
  const host::APIError error = host::APIError::fromReply(400, text);
  check(error.status == 400);
  if (error.code == host::APIError::kRequestFailed) return;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  check(json.is_object() && json.contains("error") && json["error"].get<std::string>() == error.code);
}

void fuzzStoredTokens(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto tokens = host::StoredTokens::decode(bytes);
  if (!tokens) return;
  const auto written = tokens->encode();
  check(written.ok());
  check(host::StoredTokens::decode(*written) == tokens);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: fuzzSignalingFrame(text); break;
    case 1: fuzzPresenceFrame(text); break;
    case 2: fuzzClaimReply(text); break;
    case 3: fuzzICEServers(text); break;
    case 4: fuzzErrorReply(text); break;
    case 5: fuzzStoredTokens(text); break;
  }
  return 0;
}
