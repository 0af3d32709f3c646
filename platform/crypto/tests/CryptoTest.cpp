/*
 * Tests hashing, P-256 and Ed25519 against fixed vectors, then against keys and signatures made on
 * the spot. The vectors pin the byte formats, which a sign-and-verify round trip alone would not.
 * The refusal tests keep two outcomes apart: malformed input must be an error, while a well-formed
 * signature that does not match must be a plain false.
 */
#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

namespace vesk::platform::crypto {
namespace {

// Takes two digits per byte, so "3000" gives 0x30, 0x00. An odd last digit is dropped, because the
// loop needs a full pair.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Borrows the text's storage, so the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Made once with the openssl command line: a P-256 key (PKCS#8 DER), its public point, and
// a signature over kMessage converted from DER to raw r ‖ s. The DER form of s carried a
// leading zero byte, so the raw form checks the padding both ways.
constexpr std::string_view kPkcs8 =
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b020101042078f77d4d7e2d1ac49d9b49fb1b016759678d68e9"
    "d2afbd48482acb4db38a17f3a14403420004037022141c3a115af275c073551ae5e7f38983fc320f1da41e95836218a55babb59317e6280f"
    "6c013f67091d0b9591f2ea31135421e61c81d01a7399ef24ede2";
constexpr std::string_view kPoint =
    "04037022141c3a115af275c073551ae5e7f38983fc320f1da41e95836218a55babb59317e6280f6c013f67091d0b9591f2ea31135421e61c"
    "81d01a7399ef24ede2";
constexpr std::string_view kMessage = "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11.hash.FP";
constexpr std::string_view kRawSignature =
    "71c1107e4e1f64f321b4c8cb62d8540ad5c78b29c13f34de98a8df74dfdca3f5bfbdda9f936c0c42d576d15b22ba604c9805664e3b939680"
    "dde335fca9566a00";
// Here s takes 33 bytes (length 0x21): its first byte, 0xbf, has the top bit set, and without a
// leading zero a DER integer would read as negative. r starts with 0x71 and needs only 32. The
// whole is 2 + 34 + 35 = 71 bytes.
constexpr std::string_view kDerSignature =
    "3045022071c1107e4e1f64f321b4c8cb62d8540ad5c78b29c13f34de98a8df74dfdca3f5022100bfbdda9f936c0c42d576d15b22ba604c98"
    "05664e3b939680dde335fca9566a00";

TEST(CryptoTest, Sha256MatchesTheKnownDigest) {
  const Sha256Digest digest = sha256(std::string_view("abc"));
  EXPECT_EQ(Bytes(digest.begin(), digest.end()),
            fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// Verify that the digest of bytes appended in pieces equals the one-shot digest, whatever the
// split, and that `finish` starts the next digest afresh.
TEST(CryptoTest, Sha256InPiecesEqualsTheWholeAndStartsOverAfterFinish) {
  std::string input;
  // The cast wraps at 256, and as 7 is odd the input runs through all 256 byte values before it
  // repeats.
  for (int i = 0; i < 1000; ++i) input += static_cast<char>(i * 7);
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  Sha256Hasher hasher;
  // SHA-256 works in blocks of 64 bytes, so these sizes fall below, just short of, on and far
  // beyond a block. The last piece is often shorter: 999 leaves one byte over.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{999}}) {
    SCOPED_TRACE(piece);
    for (std::size_t at = 0; at < bytes.size(); at += piece) hasher.append(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    EXPECT_EQ(hasher.finish(), sha256(bytes));
  }
  // A known digest after four finished rounds shows that nothing of them is left in the hasher.
  hasher.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("abc"), 3));
  const Sha256Digest abc = hasher.finish();
  EXPECT_EQ(Bytes(abc.begin(), abc.end()), fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(CryptoTest, FixedVectorsVerifyBothWays) {
  auto key = P256SigningKey::fromPkcs8(fromHex(kPkcs8));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->publicKey().x963(), fromHex(kPoint));
  auto pkcs8 = key->pkcs8();
  ASSERT_TRUE(pkcs8.ok());
  // Export must give back the imported bytes exactly, including the public point inside the DER.
  EXPECT_EQ(*pkcs8, fromHex(kPkcs8));

  auto publicKey = P256PublicKey::fromX963(fromHex(kPoint));
  ASSERT_TRUE(publicKey.ok());
  auto verified = publicKey->verifyRaw(bytesOf(kMessage), fromHex(kRawSignature));
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(*verified);
  // The signature is well formed, so the result must hold a value, and that value is false.
  EXPECT_FALSE(*publicKey->verifyRaw(bytesOf("another message"), fromHex(kRawSignature)));

  // Our own signature over the same message verifies with the public key alone.
  auto ours = key->signRaw(bytesOf(kMessage));
  ASSERT_TRUE(ours.ok());
  // Checked by verifying, not by comparing with kRawSignature: ECDSA signatures of one message can
  // differ, as each depends on a per-signature nonce.
  EXPECT_TRUE(*publicKey->verifyRaw(bytesOf(kMessage), *ours));
}

TEST(CryptoTest, RejectsMalformedSignaturesAndKeys) {
  auto publicKey = P256PublicKey::fromX963(fromHex(kPoint));
  ASSERT_TRUE(publicKey.ok());
  Bytes raw = fromHex(kRawSignature);
  struct Case {
    const char* name;
    Bytes signature;
  };
  Bytes shorter(raw.begin(), raw.end() - 1);
  Bytes longer = raw;
  longer.push_back(0);
  // The first three fail on length alone (63, 65 and 71 bytes). The zero case has the right
  // length, so only the range rule, r and s at least 1, can refuse it.
  const Case cases[] = {
      {"63 bytes", shorter}, {"65 bytes", longer}, {"DER form", fromHex(kDerSignature)}, {"zero r", Bytes(64, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = publicKey->verifyRaw(bytesOf(kMessage), c.signature);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CryptoError::invalidSignature);
  }

  Bytes offCurve = fromHex(kPoint);
  // Index 64 is the last byte of Y. An X has at most two Y values on the curve, Y and p - Y, and
  // the changed one is neither.
  offCurve[64] ^= 0x01;
  EXPECT_EQ(P256PublicKey::fromX963(offCurve).error(), CryptoError::invalidKey);
  Bytes compressedPrefix = fromHex(kPoint);
  // 0x02 marks a compressed point, which is 33 bytes long, so it cannot head these 65.
  compressedPrefix[0] = 0x02;
  EXPECT_EQ(P256PublicKey::fromX963(compressedPrefix).error(), CryptoError::invalidKey);
  // An empty DER sequence: well-formed DER, but with no key inside.
  EXPECT_EQ(P256SigningKey::fromPkcs8(fromHex("3000")).error(), CryptoError::invalidKey);
}

TEST(CryptoTest, FreshSignaturesAreAlways64BytesAndVerify) {
  auto key = P256SigningKey::generate();
  ASSERT_TRUE(key.ok());
  // About one half in 256 starts with a zero byte, so 1000 signatures should bring several that
  // need padding to keep 64 bytes.
  for (int i = 0; i < 1000; ++i) {
    const std::string message = "message-" + std::to_string(i);
    auto signature = key->signRaw(bytesOf(message));
    ASSERT_TRUE(signature.ok());
    ASSERT_EQ(signature->size(), 64u);
    if (i % 100 == 0) {
      EXPECT_TRUE(*key->publicKey().verifyRaw(bytesOf(message), *signature));
    }
  }
}

// Test 2 of RFC 8032 (a one-byte message).
TEST(CryptoTest, Ed25519VerifiesTheKnownVectorAndNothingElse) {
  const Bytes point = fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const Bytes message = fromHex("72");
  const Bytes signature = fromHex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
      "b00d291612bb0c00");
  auto key = Ed25519PublicKey::fromRaw(point);
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(*key->verify(message, signature));

  EXPECT_FALSE(*key->verify(fromHex("73"), signature));
  Bytes flipped = signature;
  // Byte 10 lies in the signature's first half. The length stays right, so the answer is false and
  // not an error.
  flipped[10] ^= 0x40;
  EXPECT_FALSE(*key->verify(message, flipped));
  EXPECT_EQ(key->verify(message, Bytes(signature.begin(), signature.end() - 1)).error(), CryptoError::invalidSignature);

  EXPECT_EQ(Ed25519PublicKey::fromRaw(Bytes(point.begin(), point.end() - 1)).error(), CryptoError::invalidKey);
  EXPECT_EQ(Ed25519PublicKey::fromRaw(Bytes(33, 1)).error(), CryptoError::invalidKey);
}

}  // namespace
}  // namespace vesk::platform::crypto
