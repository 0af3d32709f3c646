/*
 * Signs a session's challenge with the held P-256 key and returns the signature as base64url text;
 * the public key's coordinates go out in the same encoding, so a peer can check signatures without
 * the private key.
 */
#include "Vesk_Desktop_Host/session/P256SessionSigner.h"

#include <memory>
#include <string>

#include "core/session/signaling/SignalingIntegrity.h"

namespace vesk::host {

std::unique_ptr<P256SessionSigner> P256SessionSigner::generate() {
  auto key = platform::crypto::P256SigningKey::generate();
  if (!key) return nullptr;
  return std::make_unique<P256SessionSigner>(std::move(key).value());
}

runtime::Result<std::string, std::string> P256SessionSigner::signChallenge(const runtime::Uuid& sessionID,
                                                                           std::string_view a,
                                                                           std::string_view b) const {
  // The signature covers exactly these bytes, so a verifier must rebuild the same uppercase
  // identifier, order and dots: "x" and "y" give the identifier followed by ".x.y".
  const std::string text = sessionID.uppercaseString() + "." + std::string(a) + "." + std::string(b);
  auto signature = key_.signRaw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                              text.size()));
  // Callers see only this fixed code; what signRaw reported is not passed on.
  if (!signature) return runtime::fail(std::string("signing_failed"));
  return session::SignalingIntegrity::base64URLEncode(*signature);
}

session::P256PublicJWK P256SessionSigner::publicKeyJWK() const {
  const auto& key = key_.publicKey();
  return session::P256PublicJWK::make(session::SignalingIntegrity::base64URLEncode(key.x()),
                                      session::SignalingIntegrity::base64URLEncode(key.y()));
}

}  // namespace vesk::host
