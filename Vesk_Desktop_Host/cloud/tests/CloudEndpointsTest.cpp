/*
 * Drives the client's pairing claims, TURN credentials, telemetry and service configuration calls
 * against the in-process fake cloud, checking both the request that went out and the result that
 * came back. The fixture adds one open pairing, and a test then awaits a call with run(), or
 * starts it by hand when something must happen while the request is in flight. Replies come from
 * the fake's state unless a test first pushes a scripted one for that route. The tests share the
 * rule that a claim carries a generation, which decides whether its token may replace the one the
 * client holds.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "Vesk_Desktop_Host/cloud/tests/CloudClientFixture.h"

namespace vesk::host {
namespace {

using fakecloud::FakeCloudReply;
using runtime::Task;
using testing::CloudClientFixture;
using testing::kDeviceID;
using testing::kPairingID;
using testing::kPublicKey;

// Routes are keyed by pattern, so the pairing ID shows as <arg> here, and the real path has to be
// checked on the recorded request. The same strings select recorded requests and scripted replies.
const QString kClaimRoute = "POST /v1/pairings/<arg>/claim";
const QString kCodeRoute = "POST /v1/pairings/claim";

class CloudEndpointsTest : public CloudClientFixture {
 protected:
  // The base SetUp comes first because it starts the fake and builds client_. The pairing expires
  // 600 past the fake's own clock, so it is still open when a test claims it.
  void SetUp() override {
    CloudClientFixture::SetUp();
    cloud_.state().addPairing({kPairingID, "s3cret", "482913", cloud_.state().now() + 600, false, 0});
  }
  // The key travels as a nested JSON object, not as a string. QJsonObject equality ignores the
  // order of insertion, but an extra or missing field makes the comparison fail.
  static QJsonObject expectedKey() {
    return {{"kty", "EC"}, {"crv", "P-256"}, {"x", QString::fromStdString(kPublicKey.x)},
            {"y", QString::fromStdString(kPublicKey.y)}};
  }
};

TEST_F(CloudEndpointsTest, ClaimsSendTheirBodiesAndPathsAndAdoptTheNewToken) {
  auto claimed = run(client_->requestClaimPairing(kPairingID.toStdString(), "s3cret", kDeviceID, kPublicKey, 1));
  ASSERT_TRUE(claimed.ok()) << claimed.error().summary();
  EXPECT_EQ(claimed->deviceID, kDeviceID.uppercaseString());
  EXPECT_EQ(client_->accessToken(), claimed->accessToken);
  // The last argument of the claim was 1, and a successful claim moves the client to that
  // generation.
  EXPECT_EQ(client_->authenticationGeneration(), 1u);

  const auto received = cloud_.requests(kClaimRoute);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/v1/pairings/" + kPairingID + "/claim");
  EXPECT_EQ(received[0].header("content-type"), QByteArray("application/json"));
  const QJsonObject body = *received[0].jsonObject();
  EXPECT_EQ(body, (QJsonObject{{"secret", "s3cret"},
                               {"deviceID", QString::fromStdString(kDeviceID.uppercaseString())},
                               {"deviceName", "Mac"},
                               {"publicKeyJWK", expectedKey()},
                               {"deviceKind", "mac"}}));

  // The code claim carries the token held so far.
  cloud_.state().addPairing({"A0000000-0000-4000-8000-000000000001", "other", "771204", cloud_.state().now() + 600,
                             false, 0});
  // Copied before the second claim, because that claim replaces the client's token with its own.
  const std::string previousToken = *client_->accessToken();
  auto byCode = run(client_->requestClaimPairingByCode("771204", kDeviceID, kPublicKey, 2));
  ASSERT_TRUE(byCode.ok()) << byCode.error().summary();
  const auto codeClaims = cloud_.requests(kCodeRoute);
  ASSERT_EQ(codeClaims.size(), 1u);
  EXPECT_EQ(codeClaims[0].path, "/v1/pairings/claim");
  EXPECT_EQ(codeClaims[0].header("authorization"), QByteArray::fromStdString("Bearer " + previousToken));
  EXPECT_EQ(*codeClaims[0].jsonObject(), (QJsonObject{{"shortCode", "771204"},
                                                      {"deviceID", QString::fromStdString(kDeviceID.uppercaseString())},
                                                      {"deviceName", "Mac"},
                                                      {"publicKeyJWK", expectedKey()},
                                                      {"deviceKind", "mac"}}));
  EXPECT_EQ(client_->accessToken(), byCode->accessToken);
}

TEST_F(CloudEndpointsTest, ClaimRefusalsCarryTheServiceCodes) {
  auto wrong = run(client_->requestClaimPairing(kPairingID.toStdString(), "guess", kDeviceID, kPublicKey, 1));
  ASSERT_FALSE(wrong.ok());
  // The first two refusals come from the fake's own state: a wrong secret for a known pairing,
  // then a short code that no pairing has.
  EXPECT_EQ(wrong.error().api.code, "invalid_pairing_secret");
  auto missing = run(client_->requestClaimPairingByCode("000000", kDeviceID, kPublicKey, 1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().api, (APIError{404, "pairing_not_found"}));
  // The scripted reply takes the place of the fake's answer, so 482913 gets a 429 although a
  // pairing with that code exists.
  cloud_.script().push(kCodeRoute, {FakeCloudReply::error(429, "pairing_rate_limited"), {}, false});
  auto limited = run(client_->requestClaimPairingByCode("482913", kDeviceID, kPublicKey, 1));
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().api, (APIError{429, "pairing_rate_limited"}));
  EXPECT_FALSE(client_->accessToken().has_value());
}

TEST_F(CloudEndpointsTest, ClaimsOfAnOldGenerationAreRefusedUnsentAndNewerOnesDropTheRefreshFlight) {
  const auto pair = registerHost();
  client_->setAccessToken("held", 3);
  // Generation 2 is behind the client's 3, so the claim ends as cancelled before any request
  // reaches the fake.
  auto stale = run(client_->requestClaimPairing(kPairingID.toStdString(), "s3cret", kDeviceID, kPublicKey, 2));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind, CloudError::Kind::cancelled);
  EXPECT_TRUE(cloud_.requests(kClaimRoute).empty());

  // No scripted reply and the hold flag set: the fake keeps the refresh pending until
  // releaseHeld(). It is started by hand, since run() would wait for an answer that cannot come
  // yet.
  cloud_.script().push("POST /v1/auth/refresh", {std::nullopt, {}, true});
  Task<CloudResult<RefreshedTokens>> refresh = client_->refreshTokens(pair.refreshToken.toStdString(), 3);
  refresh.start(executor_);
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  auto claimed = run(client_->requestClaimPairing(kPairingID.toStdString(), "s3cret", kDeviceID, kPublicKey, 4));
  ASSERT_TRUE(claimed.ok()) << claimed.error().summary();
  // The refresh finishes while its reply is still held, so it was the claim of generation 4 that
  // ended it, not an answer from the service.
  const auto refreshed = finish(refresh);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_TRUE(refreshed.error().isCancellation());
  EXPECT_EQ(cloud_.requests(kClaimRoute).front().header("authorization"), QByteArray("Bearer held"));
  // The late refresh reply is let out now, and settle() gives the loop time to deliver it. The
  // token must still be the claim's.
  cloud_.releaseHeld();
  settle();
  EXPECT_EQ(client_->accessToken(), claimed->accessToken);
  EXPECT_EQ(client_->authenticationGeneration(), 4u);
}

TEST_F(CloudEndpointsTest, AClaimAnsweredAfterTheCredentialsWereClearedIsDropped) {
  cloud_.script().push(kClaimRoute, {std::nullopt, {}, true});
  Task<CloudResult<AuthTokens>> claim =
      client_->requestClaimPairing(kPairingID.toStdString(), "s3cret", kDeviceID, kPublicKey, 1);
  claim.start(executor_);
  // Waiting for the held request makes sure the claim was already sent. Clearing the token earlier
  // could have it refused unsent, which is a different case.
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  // Clearing moves the client to generation 2, so the answer to the claim of generation 1 arrives
  // too late to be adopted.
  client_->setAccessToken(std::nullopt, 2);
  cloud_.releaseHeld();
  const auto result = finish(claim);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, CloudError::Kind::cancelled);
  EXPECT_FALSE(client_->accessToken().has_value());
  EXPECT_TRUE(cloud_.state().pairing(kPairingID)->claimed);  // the service did its part
}

TEST_F(CloudEndpointsTest, AClaimReplyThatDoesNotDecodeLeavesTheTokenAlone) {
  client_->setAccessToken("held", 1);
  // The first body lacks deviceID; the second has it but gives accessExpiresAt as a string instead
  // of a number. Both come with status 200, so only decoding can fail. The claim uses the
  // generation already held, 1, which is not refused as stale.
  for (const char* body : {R"({"accessToken":"a","accessExpiresAt":1,"refreshToken":"r","refreshExpiresAt":2})",
                           R"({"accessToken":"a","accessExpiresAt":"1","refreshToken":"r","refreshExpiresAt":2,"deviceID":"D"})"}) {
    SCOPED_TRACE(body);
    cloud_.script().push(kCodeRoute, {FakeCloudReply::raw(200, body), {}, false});
    auto claimed = run(client_->requestClaimPairingByCode("482913", kDeviceID, kPublicKey, 1));
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error().kind, CloudError::Kind::decoding);
    EXPECT_EQ(client_->accessToken(), std::optional<std::string>("held"));
  }
}

TEST_F(CloudEndpointsTest, TurnCredentialsNameTheSessionInUpperCaseOrSendAnEmptyObject) {
  const auto pair = registerHost();
  client_->setAccessToken(pair.accessToken.toStdString(), 1);
  auto probe = run(client_->requestTURNCredentials(std::nullopt, 5));
  ASSERT_TRUE(probe.ok()) << probe.error().summary();
  EXPECT_TRUE(probe->hasRelay());
  EXPECT_EQ(probe->iceServers.size(), 2u);
  auto forSession = run(client_->requestTURNCredentials(kDeviceID, 15));
  ASSERT_TRUE(forSession.ok());
  const auto received = cloud_.requests("POST /v1/turn/credentials");
  ASSERT_EQ(received.size(), 2u);
  // Without a session the body is exactly an empty object, not an empty body and not a null
  // sessionID.
  EXPECT_EQ(received[0].body, "{}");
  EXPECT_EQ(received[0].header("content-type"), QByteArray("application/json"));
  EXPECT_EQ(*received[1].jsonObject(), (QJsonObject{{"sessionID", QString::fromStdString(kDeviceID.uppercaseString())}}));
}

TEST_F(CloudEndpointsTest, TelemetryIsPostedAsOneBatchAndAServerErrorIsReported) {
  const auto pair = registerHost();
  client_->setAccessToken(pair.accessToken.toStdString(), 1);
  ASSERT_TRUE(run(client_->requestTelemetryBatch({{"connection_route_selected", "turn", 1234.5}})).ok());
  EXPECT_EQ(cloud_.state().telemetryEvents(),
            (QJsonArray{QJsonObject{{"name", "connection_route_selected"}, {"route", "turn"}, {"durationMs", 1234.5}}}));
  const auto sent = cloud_.requests("POST /v1/telemetry/batch").front();
  EXPECT_EQ(sent.header("accept"), QByteArray("application/json"));
  EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));

  cloud_.script().push("POST /v1/telemetry/batch", {FakeCloudReply::raw(500, "oops"), {}, false});
  auto failed = run(client_->requestTelemetryBatch({{"connection_route_selected", "p2p", 0}}));
  ASSERT_FALSE(failed.ok());
  // The body "oops" is not JSON and names no code, so the error keeps the status 500 and falls
  // back to request_failed.
  EXPECT_EQ(failed.error().api, (APIError{500, "request_failed"}));
  // A failed batch leaves the token in place.
  EXPECT_EQ(client_->accessToken(), pair.accessToken.toStdString());
}

TEST_F(CloudEndpointsTest, TheServiceConfigurationDecodesByItsOwnRules) {
  cloud_.state().setConfiguration(QJsonObject{{"protocolMajor", 1},
                                              {"minimumBuild", 40},
                                              {"hostUpdateURL", "https://downloads.vesk.app/host"},
                                              {"sessionsEnabled", true}});
  auto configuration = run(client_->requestServiceConfiguration(15));
  ASSERT_TRUE(configuration.ok()) << configuration.error().summary();
  // The service's minimumBuild is read into minimumHostBuild.
  EXPECT_EQ(configuration->minimumHostBuild, 40);
  EXPECT_EQ(configuration->hostUpdateURL, "https://downloads.vesk.app/host");
  EXPECT_EQ(configuration->sessionsEnabled, true);

  // Only the host of the URL is changed and sessionsEnabled is left out. The whole configuration
  // is refused, and the error names hostUpdateURL as the key at fault, not the absent field.
  cloud_.state().setConfiguration(QJsonObject{{"protocolMajor", 1}, {"minimumBuild", 40},
                                              {"hostUpdateURL", "https://evil.example/host"}});
  auto refused = run(client_->requestServiceConfiguration(15));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CloudError::Kind::decoding);
  EXPECT_EQ(refused.error().decoding.key, "hostUpdateURL");
}

}  // namespace
}  // namespace vesk::host
