/*
 * Exercises the fake cloud at two levels. The state fixture calls the pairing, refresh and logout
 * rules directly, against a clock it keeps in a variable, so those tests need neither sockets nor
 * an event loop. The server fixture starts a listening server for each test and talks to it over
 * loopback HTTP. Its replies arrive only while Qt events are processed, so a test sends a request,
 * spins runEventsUntil on a condition and then reads the reply or the server's log. Scripted
 * steps, delays and gate filters must be in place before the request they are meant for.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <memory>

#include "platform/qt/tests/QtTestSupport.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::fakecloud {
namespace {

using platform::qt::testing::application;
using platform::qt::testing::runEventsUntil;

const QString kDevice = "5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10";
const QString kPairing = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";
const QJsonObject kKey{{"kty", "EC"}, {"crv", "P-256"}, {"x", "eA"}, {"y", "eQ"}};

// Builds a complete claim; tests then change or remove one field, so that a refusal can be traced
// to that field alone.
QJsonObject claimBody(const QString& secret, const QString& device = kDevice, QJsonObject key = kKey) {
  return {{"secret", secret}, {"deviceID", device}, {"deviceName", "Mac"}, {"publicKeyJWK", key}, {"deviceKind", "mac"}};
}

// A body that is not JSON, or has no "error" member, gives an empty string, so an unexpected
// success shows up as a failed comparison.
QString errorCode(const FakeCloudReply& reply) {
  return QJsonDocument::fromJson(reply.body).object().value("error").toString();
}

class FakeCloudStateTest : public ::testing::Test {
 protected:
  // Declared before state_ so that it is initialised first. The lambda reads it through this at
  // each call, so a test could move the clock by assigning to it.
  std::int64_t now_ = 1'900'000'000;
  FakeCloudState state_{[this] { return now_; }};
};

TEST_F(FakeCloudStateTest, PairingClaimsFollowTheServiceRules) {
  // The expiry lies 600 ahead of the clock and no failed attempts are counted yet, so only the
  // claim itself can cause a refusal.
  state_.addPairing({kPairing, "s3cret", "123456", now_ + 600, false, 0});
  EXPECT_EQ(errorCode(state_.claimPairing("0E3B7C2A-0000-4D6B-8A51-7C2E9D0B4F36", claimBody("s3cret"))),
            "pairing_not_found");
  QJsonObject noKind = claimBody("s3cret");
  // The secret is right here, so the 400 comes from the missing field.
  noKind.remove("deviceKind");
  EXPECT_EQ(state_.claimPairing(kPairing, noKind).status, 400);
  // One wrong guess must not use the pairing up: the right secret is still accepted just below.
  const FakeCloudReply wrong = state_.claimPairing(kPairing, claimBody("guess"));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(errorCode(wrong), "invalid_pairing_secret");

  const FakeCloudReply claimed = state_.claimPairing(kPairing, claimBody("s3cret"));
  ASSERT_EQ(claimed.status, 200);
  const QJsonObject tokens = QJsonDocument::fromJson(claimed.body).object();
  EXPECT_EQ(tokens.value("deviceID").toString(), kDevice);
  EXPECT_EQ(tokens.value("accessExpiresAt").toInteger(), now_ + 3600);
  EXPECT_TRUE(state_.deviceForAccessToken(tokens.value("accessToken").toString()).has_value());
  // A pairing can be claimed once; even the identical, correct claim is refused afterwards.
  EXPECT_EQ(errorCode(state_.claimPairing(kPairing, claimBody("s3cret"))), "pairing_replayed");

  // The same device with another key conflicts; an expired pairing and a locked one refuse.
  state_.addPairing({"A0000000-0000-4000-8000-000000000001", "x", "222222", now_ + 600, false, 0});
  // Only the key changes. The device ID is the one the first claim already tied to kKey, which is
  // what makes this a conflict.
  QJsonObject otherKey = kKey;
  otherKey["x"] = "other";
  EXPECT_EQ(errorCode(state_.claimPairing("A0000000-0000-4000-8000-000000000001", claimBody("x", kDevice, otherKey))),
            "device_identity_conflict");
  // One before the current clock value, so the pairing has already expired although its secret
  // matches.
  state_.addPairing({"A0000000-0000-4000-8000-000000000002", "x", "333333", now_ - 1, false, 0});
  EXPECT_EQ(errorCode(state_.claimPairing("A0000000-0000-4000-8000-000000000002", claimBody("x"))), "pairing_expired");
  // Starting at the limit reaches the locked state without making the wrong guesses; the correct
  // secret must then be refused too.
  state_.addPairing({"A0000000-0000-4000-8000-000000000003", "x", "444444", now_ + 600, false,
                     FakeCloudState::kMaximumFailedAttempts});
  EXPECT_EQ(errorCode(state_.claimPairing("A0000000-0000-4000-8000-000000000003", claimBody("x"))), "pairing_locked");

  // The conflict above left its pairing unclaimed, so code 222222 still works. The device ID is
  // one not seen before, hence not tied to any key.
  QJsonObject byCode = claimBody("");
  byCode.remove("secret");
  byCode["shortCode"] = "222222";
  byCode["deviceID"] = "B0000000-0000-4000-8000-000000000009";
  EXPECT_EQ(state_.claimPairingByCode(byCode).status, 200);
}

TEST_F(FakeCloudStateTest, RefreshRotatesTheTokensAndARetryWithTheSameRequestIDGetsTheSamePair) {
  const FakeCloudState::TokenPair first = state_.issueTokens(kDevice);
  const QJsonObject body{{"refreshToken", first.refreshToken}, {"requestID", "R-1"}};
  const FakeCloudReply rotated = state_.refresh(body);
  ASSERT_EQ(rotated.status, 200);
  EXPECT_FALSE(QJsonDocument::fromJson(rotated.body).object().contains("deviceID"));
  // Comparing whole bodies proves that the retry returns the very same tokens and not another
  // fresh pair.
  EXPECT_EQ(state_.refresh(body).body, rotated.body);
  // Only the request ID differs from the accepted retry, which is enough to turn the spent token
  // into a reuse.
  EXPECT_EQ(errorCode(state_.refresh({{"refreshToken", first.refreshToken}, {"requestID", "R-2"}})),
            "refresh_token_reused");

  // A fresh pair that was never rotated, so the refusals below can only come from the revocation.
  const FakeCloudState::TokenPair second = state_.issueTokens(kDevice);
  state_.revokeDevice(kDevice);
  EXPECT_EQ(errorCode(state_.refresh({{"refreshToken", second.refreshToken}, {"requestID", "R-3"}})), "revoked_device");
  EXPECT_EQ(errorCode(state_.logout(second.accessToken)), "revoked_device");
}

TEST_F(FakeCloudStateTest, LogoutEndsEveryTokenOfTheDevice) {
  const FakeCloudState::TokenPair pair = state_.issueTokens(kDevice);
  // Shows that the token works before the logout; without this the later "unauthorized" would
  // prove little.
  EXPECT_EQ(state_.turnCredentials(pair.accessToken, {}).status, 200);
  EXPECT_EQ(state_.logout(pair.accessToken).status, 204);
  EXPECT_EQ(errorCode(state_.turnCredentials(pair.accessToken, {})), "unauthorized");
  // The logout was made with the access token, yet the refresh token issued beside it must stop
  // working as well.
  EXPECT_EQ(state_.refresh({{"refreshToken", pair.refreshToken}, {"requestID", "R"}}).status, 401);
  EXPECT_EQ(errorCode(state_.logout(std::nullopt)), "unauthorized");
}

class FakeCloudServerTest : public ::testing::Test {
 protected:
  // The application object must exist before sockets and events are used. A failed ASSERT here
  // makes GoogleTest skip the test body.
  void SetUp() override {
    application();
    ASSERT_TRUE(server_.listen());
  }
  // The port is read at call time, so the server must already be listening. The caller takes
  // ownership of the reply and deletes it before the fixture's network manager goes.
  QNetworkReply* get(const QString& path, QByteArray authorization = {}) {
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(server_.port()).arg(path)));
    if (!authorization.isEmpty()) request.setRawHeader("authorization", authorization);
    return network_.get(request);
  }
  // Gives 0 when no HTTP status was received, for example after a failed connection.
  static int status(QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

  FakeCloudServer server_;
  QNetworkAccessManager network_;
};

TEST_F(FakeCloudServerTest, ServesTheRoutesAndLogsRequestsAsSent) {
  std::unique_ptr<QNetworkReply> reply(get("/v1/config", "Bearer abc"));
  ASSERT_TRUE(runEventsUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(status(reply.get()), 200);
  EXPECT_EQ(QJsonDocument::fromJson(reply->readAll()).object().value("protocolMajor").toInt(), 1);
  ASSERT_EQ(server_.requests().size(), 1u);
  const FakeCloudRequest& logged = server_.requests().front();
  // The route is the method, a space and the path, the same form that script().push takes as its
  // key.
  EXPECT_EQ(logged.route, "GET /v1/config");
  EXPECT_EQ(logged.bearerToken(), QString("abc"));
  // The comparison is case-sensitive on purpose: the log has to keep header names as the client
  // sent them.
  bool sawLowerCase = false;
  for (const auto& [name, value] : logged.headers) sawLowerCase |= name == "authorization";
  EXPECT_TRUE(sawLowerCase);
  EXPECT_TRUE(server_.baseURL().startsWith("http://localhost:"));
}

TEST_F(FakeCloudServerTest, ScriptedRepliesDelaysAndHeldRepliesAnswerInOrder) {
  // Steps are consumed in the order pushed, one a request. The first answers 503 at once; the
  // second has no reply of its own and is held, so releasing it yields the route's normal 200.
  server_.script().push("GET /v1/config", {FakeCloudReply::error(503, "maintenance"), {}, false});
  server_.script().push("GET /v1/config", {std::nullopt, {}, true});
  std::unique_ptr<QNetworkReply> scripted(get("/v1/config"));
  ASSERT_TRUE(runEventsUntil([&] { return scripted->isFinished(); }));
  EXPECT_EQ(status(scripted.get()), 503);
  EXPECT_EQ(QJsonDocument::fromJson(scripted->readAll()).object().value("error").toString(), "maintenance");

  std::unique_ptr<QNetworkReply> held(get("/v1/config"));
  ASSERT_TRUE(runEventsUntil([&] { return server_.heldCount() == 1; }));
  // The condition never becomes true, so this just processes events for the whole 100 ms, giving a
  // wrongly sent reply time to arrive.
  runEventsUntil([] { return false; }, 100);
  EXPECT_FALSE(held->isFinished());
  server_.releaseHeld();
  ASSERT_TRUE(runEventsUntil([&] { return held->isFinished(); }));
  EXPECT_EQ(status(held.get()), 200);
}

TEST_F(FakeCloudServerTest, ASlowRouteAnswersEveryRequestLateUnlessAStepSaysOtherwise) {
  using namespace std::chrono_literals;
  server_.script().delayEvery("GET /v1/config", 300ms);
  // The step serves the first request only; the two in the loop then get the route's own answer,
  // delayed.
  server_.script().push("GET /v1/config", {FakeCloudReply::error(503, "maintenance"), {}, false});
  std::unique_ptr<QNetworkReply> scripted(get("/v1/config"));
  ASSERT_TRUE(runEventsUntil([&] { return scripted->isFinished(); }));
  EXPECT_EQ(status(scripted.get()), 503);
  // Two passes show that the delay stays in force and is not used up like a scripted step.
  for (int i = 0; i < 2; ++i) {
    QElapsedTimer elapsed;
    // Started before the request is sent, so the measured time covers the full 300 ms delay. The
    // check at 150 ms falls halfway through it.
    elapsed.start();
    std::unique_ptr<QNetworkReply> slow(get("/v1/config"));
    runEventsUntil([] { return false; }, 150);
    EXPECT_FALSE(slow->isFinished());
    ASSERT_TRUE(runEventsUntil([&] { return slow->isFinished(); }));
    EXPECT_EQ(status(slow.get()), 200);
    EXPECT_GE(elapsed.elapsed(), 300);
  }
}

TEST_F(FakeCloudServerTest, AClientThatGivesUpIsSeenByTheServer) {
  server_.script().push("GET /v1/config", {std::nullopt, {}, true});
  std::unique_ptr<QNetworkReply> reply(get("/v1/config"));
  // Aborting any sooner could cancel the request before the server had logged it, and front()
  // below needs an entry.
  ASSERT_TRUE(runEventsUntil([&] { return server_.heldCount() == 1; }));
  reply->abort();
  ASSERT_TRUE(runEventsUntil([&] { return server_.requests().front().closedBeforeReply; }));
  server_.releaseHeld();  // nobody to answer: dropped quietly
}

TEST_F(FakeCloudServerTest, TheGateCanRefuseARequestBeforeTheHttpServerSeesIt) {
  // Returning nullopt passes the request on; returned bytes go to the client as the raw response.
  // The zero content-length completes that response without a body.
  server_.gate().setHeadFilter([](const QByteArray& head) -> std::optional<QByteArray> {
    if (!head.startsWith("GET /v1/config")) return std::nullopt;
    return QByteArray("HTTP/1.1 401 Unauthorized\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
  });
  std::unique_ptr<QNetworkReply> reply(get("/v1/config"));
  ASSERT_TRUE(runEventsUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(status(reply.get()), 401);
  // An empty log proves that the gate answered by itself.
  EXPECT_TRUE(server_.requests().empty());
  QJsonObject body{{"events", QJsonArray{}}};
  std::unique_ptr<QNetworkReply> passed(get("/v1/telemetry/batch"));
  ASSERT_TRUE(runEventsUntil([&] { return passed->isFinished(); }));
  EXPECT_EQ(status(passed.get()), 404);  // GET on a POST route: passed on, not refused
}

}  // namespace
}  // namespace vesk::fakecloud
