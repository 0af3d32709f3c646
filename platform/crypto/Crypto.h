#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/runtime/Result.h"

namespace vesk::platform::crypto {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

enum class CryptoError {
  invalidKey,        // key bytes that do not describe a key of the type (a P-256 point off the curve,
                     // an Ed25519 key that is not 32 bytes)
  invalidSignature,  // not a 64-byte signature (for P-256: raw r ‖ s with r, s in range)
  libraryFailure,    // the crypto library failed for another reason
};

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view text);

// SHA-256 over bytes that arrive in pieces (a download written to disk as it comes), so that the
// whole input never has to be held at once. `finish` gives the digest of everything appended and
// starts over. Move-only; one thread at a time.
class Sha256Hasher {
 public:
  Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  ~Sha256Hasher();

  void append(std::span<const std::uint8_t> bytes);
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fills `out` with bytes from the system's secure random source.
runtime::Result<void, CryptoError> randomBytes(std::span<std::uint8_t> out);

// A P-256 public key, validated to be on the curve when it was made.
class P256PublicKey {
 public:
  // From the uncompressed point 0x04 ‖ X ‖ Y (65 bytes).
  static runtime::Result<P256PublicKey, CryptoError> fromX963(std::span<const std::uint8_t> point);

  const std::array<std::uint8_t, 32>& x() const { return x_; }
  const std::array<std::uint8_t, 32>& y() const { return y_; }
  Bytes x963() const;

  // ECDSA with SHA-256 over `message`, with the signature in raw form (r then s, 32 bytes each).
  // A signature that is not 64 bytes, or whose halves are out of range, is invalidSignature.
  runtime::Result<bool, CryptoError> verifyRaw(std::span<const std::uint8_t> message,
                                               std::span<const std::uint8_t> signature) const;

 private:
  P256PublicKey() = default;
  std::array<std::uint8_t, 32> x_{};
  std::array<std::uint8_t, 32> y_{};
};

// A P-256 private signing key held in memory. Its persistent form is PKCS#8 DER, which the
// owner keeps in the secret store and never writes anywhere else.
class P256SigningKey {
 public:
  static runtime::Result<P256SigningKey, CryptoError> generate();
  static runtime::Result<P256SigningKey, CryptoError> fromPkcs8(std::span<const std::uint8_t> der);

  P256SigningKey(P256SigningKey&&) noexcept;
  P256SigningKey& operator=(P256SigningKey&&) noexcept;
  ~P256SigningKey();

  runtime::Result<Bytes, CryptoError> pkcs8() const;
  const P256PublicKey& publicKey() const { return publicKey_; }

  // ECDSA with SHA-256 over `message`; the signature in raw form, always 64 bytes (each half
  // zero-padded to 32 bytes).
  runtime::Result<std::array<std::uint8_t, 64>, CryptoError> signRaw(std::span<const std::uint8_t> message) const;

 private:
  struct Impl;
  P256SigningKey(std::unique_ptr<Impl> impl, P256PublicKey publicKey);
  std::unique_ptr<Impl> impl_;
  P256PublicKey publicKey_;
};

// An Ed25519 public key: the 32 bytes of its encoded point. Software updates are signed with
// the matching private key, which never leaves the release process.
class Ed25519PublicKey {
 public:
  static runtime::Result<Ed25519PublicKey, CryptoError> fromRaw(std::span<const std::uint8_t> raw);

  const std::array<std::uint8_t, 32>& raw() const { return raw_; }

  // Plain Ed25519 (no pre-hash, no context) over `message`. True only for a signature made over
  // exactly these bytes with the private half; a signature that is not 64 bytes is
  // invalidSignature.
  runtime::Result<bool, CryptoError> verify(std::span<const std::uint8_t> message,
                                            std::span<const std::uint8_t> signature) const;

 private:
  Ed25519PublicKey() = default;
  std::array<std::uint8_t, 32> raw_{};
};

}  // namespace vesk::platform::crypto
