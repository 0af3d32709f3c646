/*
 * Checks how text from the settings and from the cloud service becomes base URLs, error codes and
 * reply values. The tests feed in literal text and compare the outcome, with no connection and no
 * state shared between them. Most are tables whose rows run under SCOPED_TRACE, so a failure names
 * its row and the remaining rows still run. The refused inputs matter as much as the accepted
 * ones: a bad setting falls back to the production URL, an unreadable error body to
 * "request_failed", and a malformed reply fails to decode.
 */
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/cloud/APIBaseURL.h"
#include "Vesk_Desktop_Host/cloud/APIError.h"
#include "Vesk_Desktop_Host/cloud/AuthTokens.h"
#include "Vesk_Desktop_Host/cloud/TURNResponse.h"

namespace vesk::host {
namespace {

TEST(APIBaseURLTest, OnlyHttpsOrHttpForLocalhostIsTakenFromTheSetting) {
  struct Case {
    std::optional<runtime::PropertyValue> value;
    std::string expected;
  };
  const std::string production(APIBaseURL::kProductionText);
  const Case cases[] = {
      {runtime::PropertyValue("http://localhost:8080"), "http://localhost:8080"},
      {runtime::PropertyValue("http://localhost"), "http://localhost"},
      {runtime::PropertyValue("https://staging.example.org/api"), "https://staging.example.org/api"},
      {runtime::PropertyValue("http://127.0.0.1:8080"), production},
      {runtime::PropertyValue("http://[::1]:8080"), production},
      {runtime::PropertyValue("http://LOCALHOST:8080"), production},
      {runtime::PropertyValue("HTTPS://api.example.org"), production},
      {runtime::PropertyValue("ws://localhost:8080"), production},
      {runtime::PropertyValue("http:///v1"), production},
      {runtime::PropertyValue("localhost:8080"), production},
      {runtime::PropertyValue("https://exa mple.org"), production},
      {runtime::PropertyValue(""), production},
      {runtime::PropertyValue(std::int64_t{8080}), production},
      {runtime::PropertyValue(true), production},
      {std::nullopt, production},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value->toJSONText().valueOr("?") : "absent");
    EXPECT_EQ(resolveAPIBaseURL(c.value).text(), c.expected);
  }
  EXPECT_EQ(resolveAPIBaseURL().text(), production);
}

TEST(APIBaseURLTest, PathsJoinAfterTheBasePathAndNeverAddAQueryOrFragment) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  // A base ending in a slash does not give a double one: "/api/" and "/v1/config" join as
  // "/api/v1/config". Text outside ASCII is escaped byte by byte in UTF-8, so the two bytes C3 A9
  // become %C3%A9.
  const Case cases[] = {
      {"https://api.vesk.app", "/v1/config", "https://api.vesk.app/v1/config"},
      {"https://api.vesk.app/api", "/v1/config", "https://api.vesk.app/api/v1/config"},
      {"https://api.vesk.app/api/", "/v1/config", "https://api.vesk.app/api/v1/config"},
      {"http://localhost:8080", "/v1/presence/ws/", "http://localhost:8080/v1/presence/ws/"},
      {"https://api.vesk.app", "/v1/pairings/a?b#c d%/claim", "https://api.vesk.app/v1/pairings/a%3Fb%23c%20d%25/claim"},
      {"https://api.vesk.app", "/v1/pairings/\xC3\xA9/claim", "https://api.vesk.app/v1/pairings/%C3%A9/claim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(APIBaseURL::parse(c.base)->join(c.path), c.expected);
  }
}

// https must become wss and http must become ws, so the socket is encrypted exactly when the API
// is. The port and a base path such as /base have to survive the swap.
TEST(APIBaseURLTest, WebSocketURLsSwapTheSchemeAndKeepHostPortAndPath) {
  EXPECT_EQ(APIBaseURL::parse("https://api.vesk.app:8443/base")->webSocketURL("/v1/presence/ws"),
            "wss://api.vesk.app:8443/base/v1/presence/ws");
  EXPECT_EQ(APIBaseURL::parse("http://localhost:8080")->webSocketURL("/v1/sessions/ABC/ws"),
            "ws://localhost:8080/v1/sessions/ABC/ws");
}

TEST(APIErrorTest, TheCodeIsTheErrorEntryOfAnAllTextObjectOnly) {
  struct Case {
    const char* body;
    const char* code;
  };
  // One member that is not text spoils the whole object: "retryAfter":30 hides an otherwise
  // readable "pairing_not_found". The status is kept in every row, also when the body is HTML or
  // empty.
  const Case cases[] = {
      {R"({"error":"pairing_not_found"})", "pairing_not_found"},
      {R"({"error":"pairing_locked","message":"try later"})", "pairing_locked"},
      {R"({"error":"pairing_not_found","retryAfter":30})", "request_failed"},
      {R"({"error":"x","detail":null})", "request_failed"},
      {R"({"error":"x","detail":{"a":"b"}})", "request_failed"},
      {R"({"error":["x"]})", "request_failed"},
      {R"({"message":"no code"})", "request_failed"},
      {R"(["error"])", "request_failed"},
      {R"("error")", "request_failed"},
      {"<html>Bad gateway</html>", "request_failed"},
      {"", "request_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(APIError::fromReply(404, c.body), (APIError{404, c.code}));
  }
}

TEST(ReplyBodyTest, TURNServersMayLackCredentialsButNotURLs) {
  auto decoded = TURNResponse::decodeText(
      R"({"iceServers":[{"urls":["stun:a"]},{"urls":["turn:b"],"username":null,"credential":null},)"
      R"({"urls":["turns:c"],"username":"u","credential":"p","extra":1}],"ttl":600})");
  // The assertions stop the test here, before the lines below read a missing value or index past
  // the end of the list.
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->iceServers.size(), 3u);
  EXPECT_FALSE(decoded->iceServers[1].username.has_value());
  EXPECT_EQ(decoded->iceServers[2].credential, "p");
  // The turn: and turns: entries make this a relay; a list with only a stun: entry does not count
  // as one.
  EXPECT_TRUE(decoded->hasRelay());
  EXPECT_FALSE(TURNResponse::decodeText(R"({"iceServers":[{"urls":["stun:a"]}]})")->hasRelay());

  // A single bad entry refuses the whole reply: in the first row the valid stun:a server does not
  // make up for the one without urls. A null username is accepted above, but a number is not.
  for (const char* bad : {R"({"iceServers":[{"urls":["stun:a"]},{"username":"u"}]})", R"({"iceServers":[{"urls":"turn:b"}]})",
                          R"({"iceServers":[{"urls":["turn:b"],"username":5}]})", R"({})", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TURNResponse::decodeText(bad).ok());
  }
}

TEST(ReplyBodyTest, AuthTokensNeedEveryMemberWithItsType) {
  // The expiry 5000000001 is above 4294967295, the largest 32-bit value, so a narrower field would
  // fail the comparison below.
  const char* good = R"({"accessToken":"a","accessExpiresAt":5000000001,"refreshToken":"r","refreshExpiresAt":2,"deviceID":"D"})";
  auto decoded = AuthTokens::decodeText(good);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->accessExpiresAt, 5000000001);
  EXPECT_EQ(decoded->deviceID, "D");
  // The rows lack the device, give a time as text and give a fractional time; none may be filled
  // in, converted or rounded.
  for (const char* bad : {R"({"accessToken":"a","accessExpiresAt":1,"refreshToken":"r","refreshExpiresAt":2})",
                          R"({"accessToken":"a","accessExpiresAt":"1","refreshToken":"r","refreshExpiresAt":2,"deviceID":"D"})",
                          R"({"accessToken":"a","accessExpiresAt":1.5,"refreshToken":"r","refreshExpiresAt":2,"deviceID":"D"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(AuthTokens::decodeText(bad).ok());
  }
}

}  // namespace
}  // namespace vesk::host
