#pragma once

#include "Vesk_Desktop_Host/cloud/CloudError.h"
#include "Vesk_Desktop_Host/cloud/TokenVault.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::host {

// Why a credential step (a refresh, an adoption, settling a refresh in flight) did not finish,
// by what the model does next:
//   cancelled         the step's task was cancelled or its generation overtaken: drop it quietly
//   cloud             the service or the transport failed (`cloud`); 401 means the registration
//                     is no longer accepted
//   vault             the secret store refused to store the pair (`vault`)
//   storeUnavailable  the secret store could not be asked at all (locked, no service)
struct CredentialFailure {
  enum class Kind { cancelled, cloud, vault, storeUnavailable };

  Kind kind = Kind::cancelled;
  CloudError cloud;
  TokenVaultError vault;

  static CredentialFailure cancellation() { return {}; }
  static CredentialFailure fromCloud(CloudError error) { return {Kind::cloud, std::move(error), {}}; }
  static CredentialFailure fromVault(TokenVaultError error) { return {Kind::vault, {}, std::move(error)}; }
  static CredentialFailure unavailableStore() { return {Kind::storeUnavailable, {}, {}}; }

  bool isCancellation() const { return kind == Kind::cancelled || (kind == Kind::cloud && cloud.isCancellation()); }
  // The service refused the credential with status 401 (the error code is not looked at).
  bool isUnauthorized() const { return kind == Kind::cloud && cloud.isAPIError(401); }
  // A store that could not be reached is a passing condition: never a reason to forget the
  // registration. A store that answered and refused is not this.
  bool isStoreUnavailable() const {
    return kind == Kind::storeUnavailable ||
           (kind == Kind::vault && vault.kind == TokenVaultError::Kind::keychain &&
            platform::secrets::isUnavailable(vault.status));
  }
};

}  // namespace vesk::host
