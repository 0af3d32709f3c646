/*
 * Feeds fixed texts to `URLComponents::parse` and `percentDecode` and compares the results with
 * written-out values. Parsing is expected to keep components as written, escapes included, while
 * `queryItems` decodes names and values on demand. An absent component is `std::nullopt` and a
 * present but empty one is "", and several cases exist only to hold that difference.
 */
#include "core/session/common/URLComponents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::session {
namespace {

// Verify that well-formed URLs split into the components a browser would see.
TEST(URLComponentsTest, SplitsWellFormedURLs) {
  // The query ends at the first "#", so the later "/?" belongs to the fragment. The host keeps its
  // capital letters and "%20" stays encoded in the path.
  const auto full = URLComponents::parse("https://user:pw@Updates.Vesk.app:8443/a/b%20c?x=1&y#frag/?");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scheme, "https");
  EXPECT_EQ(full->user, "user");
  EXPECT_EQ(full->password, "pw");
  EXPECT_EQ(full->host, "Updates.Vesk.app");
  EXPECT_EQ(full->port, 8443);
  EXPECT_EQ(full->path, "/a/b%20c");
  EXPECT_EQ(full->query, "x=1&y");
  EXPECT_EQ(full->fragment, "frag/?");

  // Repeated names stay separate items in their original order, and "s%2Bt" decodes to "s+t".
  const auto link = URLComponents::parse("vesk://pair/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/?secret=s%2Bt&secret=2");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host, "pair");
  EXPECT_EQ(link->user, std::nullopt);
  EXPECT_EQ(link->path, "/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/");
  const std::vector<URLComponents::QueryItem> items = {{"secret", "s+t"}, {"secret", "2"}};
  EXPECT_EQ(link->queryItems(), items);

  // Without "//" there is no authority, so the "@" is plain path text.
  const auto noAuthority = URLComponents::parse("mailto:someone@example.com");
  ASSERT_TRUE(noAuthority);
  EXPECT_EQ(noAuthority->host, std::nullopt);
  EXPECT_EQ(noAuthority->path, "someone@example.com");

  const auto relative = URLComponents::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0#123456");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->scheme, std::nullopt);
  EXPECT_EQ(relative->fragment, "123456");

  // An "@" with nothing before it gives an empty user, unlike the link above, which has no "@" and
  // so no user.
  const auto emptyUser = URLComponents::parse("https://@vesk.app");
  ASSERT_TRUE(emptyUser);
  EXPECT_EQ(emptyUser->user, "");
  EXPECT_EQ(emptyUser->host, "vesk.app");

  // The colons inside the brackets belong to the host, which keeps its brackets; only the colon
  // after "]" starts the port.
  const auto ipv6 = URLComponents::parse("https://[::1]:443/");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host, "[::1]");
  EXPECT_EQ(ipv6->port, 443);

  // Here "//" is present, so the host is empty rather than absent as in the mailto case.
  const auto emptyHost = URLComponents::parse("https:///path");
  ASSERT_TRUE(emptyHost);
  EXPECT_EQ(emptyHost->host, "");

  // A name without "=" has no value, whereas "a=" has an empty one.
  const auto noValue = URLComponents::parse("vesk://pair/x?secret&a=");
  ASSERT_TRUE(noValue);
  const std::vector<URLComponents::QueryItem> valueless = {{"secret", std::nullopt}, {"a", ""}};
  EXPECT_EQ(noValue->queryItems(), valueless);
}

// Verify that texts a browser would read differently from a naive split are no URL at all.
TEST(URLComponentsTest, RefusesAmbiguousText) {
  // The NUL entry needs its explicit length of 18 (16 characters, the NUL and "/"), because a
  // plain literal would end at the NUL and test an acceptable URL. Port 65536 is one above the
  // largest 16-bit value.
  const std::vector<std::string> refused = {
      "https://vesk.app /x",            // space
      "https://evil.example\\@vesk.app",  // backslash
      std::string("https://vesk.app\t/", 18),
      std::string("https://vesk.app\0/", 18),
      "https://vesk.app/\x7f",
      "https://ve\xc3\xa9sk.app/",      // non-ASCII
      "https://vesk.app/%zz",           // bad escape
      "https://vesk.app/%4",
      "https://a@b@vesk.app/",          // "@" inside the host
      "https://vesk.app:80a/",          // port not a number
      "https://vesk.app:65536/",
      "https://[::1/",                  // unclosed IP literal
      "https://[::1]x/",
      "https://vesk.app/[x]",
      "https://vesk.app/#a#b",          // second "#"
      "1https://vesk.app/",             // scheme must start with a letter
      ":x",
      "https://vesk.app/\"quoted\"",
      "https://vesk.app/<tag>",
      "https://vesk.app/{}|^`",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(URLComponents::parse(text), std::nullopt);
  }
}

// Verify percent-decoding and its UTF-8 check.
TEST(URLComponentsTest, PercentDecodesToUTF8Only) {
  // Hex digits of either case are accepted, and the last three escapes join into one three-byte
  // character.
  EXPECT_EQ(percentDecode("a%2Fb%e3%81%82"), "a/b\xe3\x81\x82");
  EXPECT_EQ(percentDecode("100%"), std::nullopt);
  // The escape itself is valid, but the byte 0xFF never occurs in UTF-8, so the whole result is
  // refused.
  EXPECT_EQ(percentDecode("%ff"), std::nullopt);
  EXPECT_EQ(percentDecode("%c0%af"), std::nullopt);  // overlong "/"
  EXPECT_EQ(percentDecode("%ed%a0%80"), std::nullopt);  // surrogate
}

}  // namespace
}  // namespace vesk::session
