// vesk-device-identity: loads (making on first use) the device identity kept in the session's
// Secret Service and prints its identifier and public key, or gives it a fresh identifier.
//
//   vesk-device-identity show  [--prefix dev.vesk.host]
//   vesk-device-identity reset [--prefix dev.vesk.host]
//
// Prints one JSON object {"deviceID": ..., "publicKeyJWK": {...}}; the private key is never
// printed. Exits 1 with a message when the store cannot be used.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "Vesk_Desktop_Host/cloud/DeviceIdentity.h"
#include "platform/secrets/SecretStore.h"

namespace {

// On standard error with status 2, or for --help on standard output with status 0.
int usage(std::FILE* out = stderr) {
  std::fprintf(out, "usage: vesk-device-identity show|reset [--prefix PREFIX]\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return usage(stdout);
  if (argc != 2 && argc != 4) return usage();
  const std::string command = argv[1];
  if (command != "show" && command != "reset") return usage();
  std::string prefix(vesk::host::DeviceIdentity::kHostAccountPrefix);
  if (argc == 4) {
    if (std::string(argv[2]) != "--prefix" || std::string(argv[3]).empty()) return usage();
    prefix = argv[3];
  }

  std::unique_ptr<vesk::platform::secrets::SecretStore> store = vesk::platform::secrets::makeSecretServiceStore();
  auto identity = command == "reset" ? vesk::host::DeviceIdentity::resetDeviceIdentifier(*store, prefix)
                                     : vesk::host::DeviceIdentity::loadOrCreateIdentity(*store, prefix);
  if (!identity) {
    std::fprintf(stderr, "vesk-device-identity: %s\n", identity.error().description.c_str());
    return 1;
  }
  const nlohmann::json out = {{"deviceID", identity.value()->deviceID().uppercaseString()},
                              {"publicKeyJWK", identity.value()->publicKeyJWK().toJSON()}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
