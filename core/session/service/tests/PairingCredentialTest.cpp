#include "core/session/service/PairingCredential.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::session {
namespace {

constexpr const char* kUUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
constexpr const char* kLowerUUID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Verify every accepted form and what it yields.
TEST(PairingCredentialTest, ParsesEachForm) {
  const std::string uuid = kUUID;
  struct Case {
    std::string text;
    PairingCredential expected;
  };
  const std::vector<Case> cases = {
      {"123456", PairingCredential::shortCode("123456")},
      {"  123456 \n", PairingCredential::shortCode("123456")},
      {"\xe3\x80\x80" "123456" "\xc2\xa0\t", PairingCredential::shortCode("123456")},  // U+3000, U+00A0
      {"\xe2\x80\xa8" "654321" "\xe2\x80\x89", PairingCredential::shortCode("654321")},  // U+2028, U+2009
      {"vesk://pair/" + uuid + "/?secret=s3cr%2Ft", PairingCredential::scoped(uuid, "s3cr/t")},
      {"vesk://pair/" + uuid + "?secret=x&secret=y", PairingCredential::scoped(uuid, "x")},
      {"vesk://pair//" + uuid + "//?other=1&secret=+", PairingCredential::scoped(uuid, "+")},
      {"vesk://p%61ir/" + uuid + "?secret=abc", PairingCredential::scoped(uuid, "abc")},
      {" vesk://pair/" + std::string(kLowerUUID) + "?secret=abc\n", PairingCredential::scoped(kLowerUUID, "abc")},
      {uuid + "#123456", PairingCredential::scoped(uuid, "123456")},
      {"#" + uuid + "#123456", PairingCredential::scoped(uuid, "123456")},
      {"\t" + uuid + "#654321 ", PairingCredential::scoped(uuid, "654321")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto credential = PairingCredential::parse(c.text);
    ASSERT_TRUE(credential);
    EXPECT_EQ(*credential, c.expected);
  }
}

// Verify that malformed input yields nothing, including links that must not be retried as the
// "#" form.
TEST(PairingCredentialTest, RefusesMalformedInput) {
  const std::string uuid = kUUID;
  const std::vector<std::string> refused = {
      "",
      "   ",
      "12345",
      "1234567",
      "12345a",
      "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96",  // full-width digits
      "123 456",
      "vesk://pair/" + uuid + "?secret=",
      "vesk://pair/" + uuid + "?secret=#123456",
      "vesk://pair/not-a-uuid?secret=abc",
      "vesk://pair/" + uuid + "x?secret=abc",
      "vesk://pair?secret=abc",
      "vesk://pair/" + uuid + "?secret",  // no value: not a usable link, and no "#" form either
      "https://pair/" + uuid + "?secret=abc",
      "VESK://pair/" + uuid + "?secret=abc",
      "vesk://PAIR/" + uuid + "?secret=abc",
      "vesk://pairing/" + uuid + "?secret=abc",
      "vesk://pair/" + uuid + " ?secret=abc",
      uuid + "#12345",
      uuid + "#",
      uuid + "##123456",
      uuid + "#123456#",
      "#123456",
      uuid + " #123456",
      uuid + "#\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96",
      "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F#123456",
      "0F1E2D3C4B5A697887 96A5B4C3D2E1F0#123456",
      "\xff" "123456",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PairingCredential::parse(text), std::nullopt);
  }
}

// Verify that identifiers keep their letter case, so the two forms are different credentials.
TEST(PairingCredentialTest, KeepsIdentifierCase) {
  const auto upper = PairingCredential::parse(std::string(kUUID) + "#123456");
  const auto lower = PairingCredential::parse(std::string(kLowerUUID) + "#123456");
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(*upper, *lower);
  EXPECT_EQ(lower->pairingID, kLowerUUID);
  EXPECT_TRUE(isUUIDString(kLowerUUID));
  EXPECT_FALSE(isUUIDString("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG"));
}

}  // namespace
}  // namespace vesk::session
