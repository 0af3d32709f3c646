#pragma once

#include "Vesk_Desktop_Host/session/SessionSigner.h"
#include "platform/crypto/Crypto.h"

namespace vesk::host {

// Signs signaling challenges with a P-256 key held in memory: the tablet simulator's key, and
// the host's in tests. The key never leaves the object.
class P256SessionSigner final : public SessionSigner {
 public:
  explicit P256SessionSigner(platform::crypto::P256SigningKey key) : key_(std::move(key)) {}
  // A signer over a fresh key; none when the crypto library fails.
  static std::unique_ptr<P256SessionSigner> generate();

  runtime::Result<std::string, std::string> signChallenge(const runtime::Uuid& sessionID, std::string_view a,
                                                          std::string_view b) const override;
  session::P256PublicJWK publicKeyJWK() const override;

 private:
  platform::crypto::P256SigningKey key_;
};

}  // namespace vesk::host
