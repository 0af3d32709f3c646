/*
 * Passes the session's challenge signing and public key lookup through to the device identity,
 * turning the identity's structured error into the plain text that the `SessionSigner` interface
 * returns.
 */
#pragma once

#include "Vesk_Desktop_Host/cloud/DeviceIdentity.h"
#include "Vesk_Desktop_Host/session/SessionSigner.h"

namespace vesk::host {

// The session's signer over the device identity.
class DeviceIdentitySigner final : public SessionSigner {
 public:
  explicit DeviceIdentitySigner(DeviceIdentity::Shared identity) : identity_(std::move(identity)) {}

  runtime::Result<std::string, std::string> signChallenge(const runtime::Uuid& sessionID, std::string_view a,
                                                          std::string_view b) const override {
    auto signature = identity_->signChallenge(sessionID, a, b);
    // The session gets the error's description alone, so callers cannot branch on the kind of
    // failure.
    if (!signature) return runtime::fail(signature.error().description);
    return std::move(signature).value();
  }
  session::P256PublicJWK publicKeyJWK() const override { return identity_->publicKeyJWK(); }

 private:
  DeviceIdentity::Shared identity_;
};

}  // namespace vesk::host
