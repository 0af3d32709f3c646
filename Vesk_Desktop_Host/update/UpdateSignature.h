#pragma once

#include <cstdint>
#include <string>

#include "platform/crypto/Crypto.h"

namespace vesk::host::update {

// The text that a build's Ed25519 signature covers: its build number, its length and the SHA-256
// of its bytes (the format is described with `Appcast`).
struct UpdateSignature {
  static std::string message(std::int64_t build, std::uint64_t length, const platform::crypto::Sha256Digest& digest);
};

}  // namespace vesk::host::update
