/*
 * Tests the signaling integrity rules with real P-256 keys through the OpenSSL adapter. The first
 * two tests cover the building blocks, base64url text and the fingerprint taken from a session
 * description. The last one signs a genuine description, checks that it is accepted, and then
 * varies the inputs from that accepted set to see which variations are refused.
 */
#include "core/session/signaling/SignalingIntegrity.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/Crypto.h"
#include "platform/crypto/OpenSslSignalingCrypto.h"

namespace vesk::session {
namespace {

using platform::crypto::P256SigningKey;
namespace SI = SignalingIntegrity;

// 32 byte values as pairs with colons between them, 95 characters; the upper-case twin below is
// the form the parser is expected to return.
const std::string kFingerprintLower =
    "ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89";
const std::string kFingerprintUpper =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

// The line lands between two others and gets its own line ending, so a caller can pass several
// lines by putting "\r\n" inside the argument.
std::string sdpWith(const std::string& fingerprintLine) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n" + fingerprintLine + "\r\na=setup:actpass\r\n";
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes a fresh signing key before each test, with its public half as a JWK. Since the key differs
// every time, signatures are made during the test and not written down as fixed text.
class SignalingIntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto generated = P256SigningKey::generate();
    ASSERT_TRUE(generated.ok());
    key_.emplace(std::move(generated).value());
    jwk_ = P256PublicJWK::make(SI::base64URLEncode(key_->publicKey().x()), SI::base64URLEncode(key_->publicKey().y()));
  }

  // Signs the fingerprint in the letter case given, so a test can make a signature over either
  // form.
  std::string sign(const runtime::Uuid& id, const std::string& hash, const std::string& fingerprint) {
    const auto raw = key_->signRaw(bytesOf(SI::signedString(id, hash, fingerprint)));
    return SI::base64URLEncode(*raw);
  }

  platform::crypto::OpenSslSignalingCrypto crypto_;
  // Optional because the key has no default constructor; SetUp fills it before the test body runs.
  std::optional<P256SigningKey> key_;
  P256PublicJWK jwk_;
  runtime::Uuid session_ = *runtime::Uuid::parse("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
};

TEST_F(SignalingIntegrityTest, Base64URLFollowsTheTextForm) {
  // In groups of six bits these bytes are 62, 63, 63, 62, the two values where the URL alphabet
  // ("-", "_") departs from the standard one ("+", "/").
  const std::vector<std::uint8_t> bytes{0xfb, 0xff, 0xfe};
  EXPECT_EQ(SI::base64URLEncode(bytes), "-__-");
  EXPECT_EQ(*SI::base64URLDecode("-__-"), bytes);
  EXPECT_EQ(*SI::base64URLDecode("+//+"), bytes);  // the standard alphabet also decodes
  // One byte gives two characters: 0x61 splits into 24 and 16, "Y" and "Q", and no fill is
  // written.
  EXPECT_EQ(SI::base64URLEncode(std::vector<std::uint8_t>{'a'}), "YQ");
  EXPECT_EQ(*SI::base64URLDecode("YQ"), (std::vector<std::uint8_t>{'a'}));
  EXPECT_EQ(*SI::base64URLDecode("YQ=="), (std::vector<std::uint8_t>{'a'}));
  EXPECT_FALSE(SI::base64URLDecode("Y"));      // remainder of 1
  EXPECT_FALSE(SI::base64URLDecode("YQ*A"));   // outside the alphabet
  EXPECT_FALSE(SI::base64URLDecode("YQ==YQ")); // fill in the middle
  // The SHA-256 digest of "abc" as text: 32 bytes become 43 characters without fill.
  EXPECT_EQ(SI::sdpHash(crypto_, "abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST_F(SignalingIntegrityTest, FindsTheFirstSha256FingerprintInUpperCase) {
  struct Case {
    const char* name;
    std::string sdp;
    std::optional<std::string> expected;
  };
  // Cutting to 59 characters leaves 20 byte values, the length of a SHA-1 digest, and cutting the
  // first 3 leaves 31. In "first of two" the second fingerprint starts with 00, so taking the
  // wrong one would show.
  const Case cases[] = {
      {"upper-case hash name, lower-case digits", sdpWith("a=fingerprint:SHA-256 " + kFingerprintLower), kFingerprintUpper},
      {"trailing spaces", sdpWith("a=fingerprint:sha-256 " + kFingerprintLower + "   "), kFingerprintUpper},
      {"only sha-1", sdpWith("a=fingerprint:sha-1 " + kFingerprintLower.substr(0, 59)), std::nullopt},
      {"31 byte values", sdpWith("a=fingerprint:sha-256 " + kFingerprintLower.substr(3)), std::nullopt},
      {"33 byte values", sdpWith("a=fingerprint:sha-256 " + kFingerprintLower + ":01"), std::nullopt},
      {"first of two", sdpWith("a=fingerprint:sha-256 " + kFingerprintLower + "\r\na=fingerprint:sha-256 " +
                               std::string(kFingerprintLower).replace(0, 2, "00")),
       kFingerprintUpper},
      {"lone carriage returns", "v=0\ra=fingerprint:sha-256 " + kFingerprintLower + "\r", kFingerprintUpper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SI::dtlsFingerprint(c.sdp), c.expected);
  }
}

TEST_F(SignalingIntegrityTest, AcceptsAGenuineDescriptionAndRefusesEveryAlteration) {
  const std::string sdp = sdpWith("a=fingerprint:sha-256 " + kFingerprintLower);
  const std::string hash = SI::sdpHash(crypto_, sdp);
  const std::string signature = sign(session_, hash, kFingerprintUpper);
  // 64 bytes are 21 groups of three, 84 characters, and one byte over, which adds two.
  ASSERT_EQ(signature.size(), 86u);
  EXPECT_TRUE(SI::verify(crypto_, session_, sdp, hash, kFingerprintUpper, signature, jwk_));

  // A lower-case claimed fingerprint matches, and is checked as signed (in lower case).
  EXPECT_TRUE(SI::verify(crypto_, session_, sdp, hash, kFingerprintLower, sign(session_, hash, kFingerprintLower), jwk_));
  EXPECT_FALSE(SI::verify(crypto_, session_, sdp, hash, kFingerprintLower, signature, jwk_));

  // Replaces x alone and keeps the genuine y, so a refusal comes down to x.
  auto withX = [&](std::string x) { return P256PublicJWK{"EC", "P-256", std::move(x), jwk_.y}; };
  auto rawX = std::vector<std::uint8_t>(key_->publicKey().x().begin(), key_->publicKey().x().end());
  auto x31 = std::vector<std::uint8_t>(rawX.begin() + 1, rawX.end());
  auto x33 = rawX;
  // A leading zero leaves the number unchanged, so only a strict rule of 32 bytes can refuse this
  // x.
  x33.insert(x33.begin(), 0);
  const auto rawSignature = *SI::base64URLDecode(signature);
  auto sig63 = std::vector<std::uint8_t>(rawSignature.begin(), rawSignature.end() - 1);
  auto sig65 = rawSignature;
  sig65.push_back(0);
  // The same bytes in the other alphabet. A random x may contain neither sign, and the expected
  // answer is true either way.
  std::string standardX = jwk_.x;
  for (char& ch : standardX) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }

  struct Case {
    const char* name;
    runtime::Uuid session;
    std::string sdp, hash, fingerprint, signature;
    P256PublicJWK key;
    bool expected;
  };
  // Differs from the signed session in its first digit only, apart from letter case.
  const auto other = *runtime::Uuid::parse("B0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11");
  // The hash with fill is refused although base64URLDecode accepts fill. "No fingerprint" carries
  // the right hash for its own text, so the hash cannot be what fails. "Point off the curve" swaps
  // x and y: both keep 32 bytes, so the length rule passes and the point itself must be refused.
  const Case cases[] = {
      {"hash with fill", session_, sdp, hash + "=", kFingerprintUpper, signature, jwk_, false},
      {"changed sdp", session_, sdp + "a=x\r\n", hash, kFingerprintUpper, signature, jwk_, false},
      {"no fingerprint", session_, "v=0\r\n", SI::sdpHash(crypto_, "v=0\r\n"), kFingerprintUpper, signature, jwk_, false},
      {"other fingerprint", session_, sdp, hash, std::string(kFingerprintUpper).replace(0, 2, "00"), signature, jwk_, false},
      {"kty lower case", session_, sdp, hash, kFingerprintUpper, signature, {"ec", "P-256", jwk_.x, jwk_.y}, false},
      {"other curve", session_, sdp, hash, kFingerprintUpper, signature, {"EC", "P-384", jwk_.x, jwk_.y}, false},
      {"x of 31 bytes", session_, sdp, hash, kFingerprintUpper, signature, withX(SI::base64URLEncode(x31)), false},
      {"x of 33 bytes", session_, sdp, hash, kFingerprintUpper, signature, withX(SI::base64URLEncode(x33)), false},
      {"x in the standard alphabet", session_, sdp, hash, kFingerprintUpper, signature, withX(standardX), true},
      {"signature of 63 bytes", session_, sdp, hash, kFingerprintUpper, SI::base64URLEncode(sig63), jwk_, false},
      {"signature of 65 bytes", session_, sdp, hash, kFingerprintUpper, SI::base64URLEncode(sig65), jwk_, false},
      {"another session", other, sdp, hash, kFingerprintUpper, signature, jwk_, false},
      {"point off the curve", session_, sdp, hash, kFingerprintUpper, signature, {"EC", "P-256", jwk_.y, jwk_.x}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SI::verify(crypto_, c.session, c.sdp, c.hash, c.fingerprint, c.signature, c.key), c.expected);
  }
}

}  // namespace
}  // namespace vesk::session
