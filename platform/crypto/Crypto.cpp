/*
 * Wraps OpenSSL for SHA-256, random bytes, P-256 signing and verification, and Ed25519
 * verification. Public keys are kept as plain bytes and rebuilt into OpenSSL keys for each
 * verification, while a signing key holds its OpenSSL key for its lifetime. P-256 points, whether
 * given by a caller or taken from a private key, pass through fromX963 and its curve check before
 * a key object is returned. Signatures are 64 raw bytes, r then s, on the outside and DER towards
 * OpenSSL, so the P-256 paths convert in both directions.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

namespace vesk::platform::crypto {

using runtime::fail;
using runtime::Result;

namespace {

// These deleters let unique_ptr release OpenSSL objects on the many early returns below.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Makes an EVP public key from an uncompressed point; fails for points off the curve.
Pkey publicPkey(std::span<const std::uint8_t> point) {
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (!builder) return nullptr;
  // A length of 0 tells OpenSSL to measure the string itself.
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  // The builder holds only references to the pushed data; this call copies them into params, so
  // the builder can be freed right after, but not the point before.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  OSSL_PARAM_BLD_free(builder);
  if (!params) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  const bool made = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  // Takes ownership before the result is tested, so a key left behind by a failed call is freed
  // too.
  Pkey key(raw);
  if (!made || !key) return nullptr;
  // fromdata does not validate the point by itself.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

// Exports the point and accepts just the uncompressed form: 0x04, 32 bytes of x and 32 of y, 65 in
// total. A key set to export compressed points yields 33 bytes and is refused.
bool publicPoint(EVP_PKEY* key, std::array<std::uint8_t, 65>& point) {
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                      &length) != 1) {
    return false;
  }
  return length == 65 && point[0] == 0x04;
}

bool isP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) return false;
  // OpenSSL knows the same curve under both names, so either one is accepted.
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

Sha256Digest sha256(std::string_view text) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The context is null if its allocation failed, which is why the users of ctx test it first.
struct Sha256Hasher::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
  void reset() {
    if (ctx) EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  }
};

Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) { impl_->reset(); }
// The moves and the destructor are defaulted here and not in the class, because unique_ptr needs
// the complete Impl to destroy it.
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::append(std::span<const std::uint8_t> bytes) {
  // After a move impl_ is null, so appending to a moved-from hasher does nothing.
  if (impl_ && impl_->ctx && !bytes.empty()) EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest{};
  if (!impl_ || !impl_->ctx) return digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &length);
  // A finalized context takes no more data until it is initialized again. With this reset, append
  // "a", finish, append "b", finish gives the digest of "b" alone the second time.
  impl_->reset();
  return digest;
}

Result<void, CryptoError> randomBytes(std::span<std::uint8_t> out) {
  // An empty request succeeds without touching the generator.
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return fail(CryptoError::libraryFailure);
  return {};
}

Result<P256PublicKey, CryptoError> P256PublicKey::fromX963(std::span<const std::uint8_t> point) {
  // The size test comes first, so the prefix byte is not read from an empty span.
  if (point.size() != 65 || point[0] != 0x04) return fail(CryptoError::invalidKey);
  // The OpenSSL key is built just to validate the point and is dropped at once; the coordinates
  // are copied from the input below.
  if (!publicPkey(point)) return fail(CryptoError::invalidKey);
  P256PublicKey key;
  std::memcpy(key.x_.data(), point.data() + 1, 32);
  std::memcpy(key.y_.data(), point.data() + 33, 32);
  return key;
}

// Rebuilds the form fromX963 accepts: the prefix and two 32-byte coordinates, 65 bytes.
Bytes P256PublicKey::x963() const {
  Bytes point;
  point.reserve(65);
  point.push_back(0x04);
  point.insert(point.end(), x_.begin(), x_.end());
  point.insert(point.end(), y_.begin(), y_.end());
  return point;
}

// Keeps two outcomes apart: a signature of the wrong length or with r or s out of range is an
// error, while a well-formed one that does not match gives false.
Result<bool, CryptoError> P256PublicKey::verifyRaw(std::span<const std::uint8_t> message,
                                                   std::span<const std::uint8_t> signature) const {
  if (signature.size() != 64) return fail(CryptoError::invalidSignature);
  Bn r(BN_bin2bn(signature.data(), 32, nullptr));
  Bn s(BN_bin2bn(signature.data() + 32, 32, nullptr));
  if (!r || !s) return fail(CryptoError::libraryFailure);
  // r and s must lie in [1, n-1] to be a signature at all.
  static const Bn order = [] {
    // Built once on the first call and then shared; C++ makes this initialization thread-safe.
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    return Bn(n);
  }();
  // BN_bin2bn reads unsigned values, so zero is the sole case to exclude at the lower end.
  if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_cmp(r.get(), order.get()) >= 0 ||
      BN_cmp(s.get(), order.get()) >= 0) {
    return fail(CryptoError::invalidSignature);
  }
  Sig sig(ECDSA_SIG_new());
  if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return fail(CryptoError::libraryFailure);
  // On success ECDSA_SIG_set0 has taken over both numbers, so they are released here to avoid a
  // double free. Releasing them before the call would leak them if it failed.
  r.release();
  s.release();
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, so each path after a successful
  // encoding has to free it.
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLength <= 0) return fail(CryptoError::libraryFailure);
  const Bytes point = x963();
  Pkey key = publicPkey(point);
  if (!key) {
    OPENSSL_free(der);
    return fail(CryptoError::invalidKey);
  }
  MdCtx ctx(EVP_MD_CTX_new());
  bool valid = false;
  if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1) {
    // Verification returns 1 for a match; 0 and negative results both count as no match.
    valid = EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(derLength), message.data(), message.size()) == 1;
  }
  OPENSSL_free(der);
  return valid;
}

struct P256SigningKey::Impl {
  Pkey key;
};

P256SigningKey::P256SigningKey(std::unique_ptr<Impl> impl, P256PublicKey publicKey)
    : impl_(std::move(impl)), publicKey_(std::move(publicKey)) {}
P256SigningKey::P256SigningKey(P256SigningKey&&) noexcept = default;
P256SigningKey& P256SigningKey::operator=(P256SigningKey&&) noexcept = default;
P256SigningKey::~P256SigningKey() = default;

namespace {
// Shared last step for generated and imported keys: checks the curve, derives the public half and
// lets make build the object. The lambdas passed in are written inside member functions, so they
// have those members' access to Impl and the constructor.
Result<P256SigningKey, CryptoError> wrap(Pkey key, auto make) {
  std::array<std::uint8_t, 65> point{};
  if (!key || !isP256(key.get()) || !publicPoint(key.get(), point)) return fail(CryptoError::invalidKey);
  auto publicKey = P256PublicKey::fromX963(point);
  if (!publicKey) return fail(publicKey.error());
  return make(std::move(key), std::move(publicKey).value());
}
}  // namespace

Result<P256SigningKey, CryptoError> P256SigningKey::generate() {
  Pkey key(EVP_EC_gen("prime256v1"));
  // Tested here so that a failed generation is reported as a library failure; wrap would call a
  // null key invalid.
  if (!key) return fail(CryptoError::libraryFailure);
  return wrap(std::move(key), [](Pkey k, P256PublicKey pub) {
    auto impl = std::make_unique<Impl>();
    impl->key = std::move(k);
    return P256SigningKey(std::move(impl), std::move(pub));
  });
}

Result<P256SigningKey, CryptoError> P256SigningKey::fromPkcs8(std::span<const std::uint8_t> der) {
  // Parsing moves this cursor past the bytes it consumed, which lets the check below see whether
  // the whole input was used.
  const unsigned char* cursor = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size()));
  if (!info) return fail(CryptoError::invalidKey);
  Pkey key(EVP_PKCS82PKEY(info));
  // The conversion does not take over info, so it is freed whether or not a key came out; a null
  // key is refused later in wrap.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (cursor != der.data() + der.size()) return fail(CryptoError::invalidKey);  // trailing bytes
  return wrap(std::move(key), [](Pkey k, P256PublicKey pub) {
    auto impl = std::make_unique<Impl>();
    impl->key = std::move(k);
    return P256SigningKey(std::move(impl), std::move(pub));
  });
}

Result<Bytes, CryptoError> P256SigningKey::pkcs8() const {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(impl_->key.get());
  if (!info) return fail(CryptoError::libraryFailure);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) return fail(CryptoError::libraryFailure);
  Bytes out(der, der + length);
  // The buffer holds the private key, so it is wiped before being freed, after the copy for the
  // caller is made.
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  return out;
}

Result<std::array<std::uint8_t, 64>, CryptoError> P256SigningKey::signRaw(std::span<const std::uint8_t> message) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1) {
    return fail(CryptoError::libraryFailure);
  }
  size_t length = 0;
  // With a null output this call reports just the maximum signature size, 72 bytes for P-256.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
    return fail(CryptoError::libraryFailure);
  }
  Bytes der(length);
  // Updates length to the bytes really written. DER drops leading zeros, so this may be less than
  // der.size(), and the parser below must be given length.
  if (EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) != 1) {
    return fail(CryptoError::libraryFailure);
  }
  const unsigned char* cursor = der.data();
  Sig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  if (!sig) return fail(CryptoError::libraryFailure);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s are borrowed from sig: they must not be freed and are valid only while sig lives.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::array<std::uint8_t, 64> raw{};
  // Each half is left-padded with zeros to 32 bytes, so the raw form is always 64 bytes.
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32) {
    return fail(CryptoError::libraryFailure);
  }
  return raw;
}

Result<Ed25519PublicKey, CryptoError> Ed25519PublicKey::fromRaw(std::span<const std::uint8_t> raw) {
  Ed25519PublicKey key;
  if (raw.size() != key.raw_.size()) return fail(CryptoError::invalidKey);
  // Built just to see whether OpenSSL takes the bytes; the object itself stores the raw form.
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!pkey) return fail(CryptoError::invalidKey);
  std::memcpy(key.raw_.data(), raw.data(), raw.size());
  return key;
}

Result<bool, CryptoError> Ed25519PublicKey::verify(std::span<const std::uint8_t> message,
                                                   std::span<const std::uint8_t> signature) const {
  if (signature.size() != 64) return fail(CryptoError::invalidSignature);
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
  // fromRaw has already had the same kind of key accepted, so a failure here is put down to the
  // library and not the key.
  if (!pkey) return fail(CryptoError::libraryFailure);
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so the digest must be null, and the whole message goes into a
  // single verify call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail(CryptoError::libraryFailure);
  }
  // 1 is a match, 0 a mismatch; anything else is a signature OpenSSL could not even decode,
  // which is a mismatch as well.
  const int verified = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
  // A failed verification can leave entries in the thread's OpenSSL error queue; clearing them
  // keeps later code from taking them for its own.
  ERR_clear_error();
  return verified == 1;
}

}  // namespace vesk::platform::crypto
