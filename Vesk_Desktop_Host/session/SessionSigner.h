#pragma once

#include <string>
#include <string_view>

#include "core/runtime/Result.h"
#include "core/runtime/Uuid.h"
#include "core/session/signaling/P256PublicJWK.h"

namespace vesk::host {

// The device identity as the session uses it: the key that signs the host's offers.
class SessionSigner {
 public:
  virtual ~SessionSigner() = default;

  // Signs "<session UUID upper case>.<a>.<b>" with the device's P-256 key and answers the raw
  // 64-byte signature (r then s) in base64url without fill; fails with a description of the
  // key's error (never key material).
  virtual runtime::Result<std::string, std::string> signChallenge(const runtime::Uuid& sessionID, std::string_view a,
                                                                  std::string_view b) const = 0;
  // The public half of the signing key.
  virtual session::P256PublicJWK publicKeyJWK() const = 0;
};

}  // namespace vesk::host
