/*
 * Runs the cloud client against a fake cloud service to pin down how refreshes of a token are
 * shared, dropped, replaced and retried, and how logout ends a session. Most refresh tests hold
 * the service's reply, start tasks on the shared executor, wait until the request has arrived,
 * change something on the client and then release the reply. The outcome is read from both ends:
 * the task results and access token on the client, and the logged requests at the service. The
 * number passed with a call is the authentication generation, and a rise in it makes work of lower
 * generations void.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "Vesk_Desktop_Host/cloud/tests/CloudClientFixture.h"
#include "platform/files/FilePreferencesStore.h"

namespace vesk::host {
namespace {

using fakecloud::FakeCloudReply;
using runtime::Task;
using testing::CloudClientFixture;

// Keys both the scripted replies and the request log, so holding a refresh and counting refreshes
// look at the same route.
const QString kRefreshRoute = "POST /v1/auth/refresh";

class TokenRefreshTest : public CloudClientFixture {
 protected:
  void SetUp() override {
    CloudClientFixture::SetUp();
    // Registering yields a refresh token the service knows, so an unscripted refresh with it
    // succeeds.
    pair_ = registerHost();
    token_ = pair_.refreshToken.toStdString();
  }
  // The entry has no reply of its own and is held, so after releaseHeld() the service answers as
  // usual with real tokens. It covers one request: a second refresh posted meanwhile is answered
  // at once.
  void holdNextRefresh() { cloud_.script().push(kRefreshRoute, {std::nullopt, {}, true}); }
  std::size_t refreshPosts() const { return cloud_.requests(kRefreshRoute).size(); }
  // The index counts refresh posts in order of arrival from 0, so check refreshPosts() before
  // asking for one.
  QString requestIDOf(std::size_t index) const {
    return cloud_.requests(kRefreshRoute).at(index).jsonObject()->value("requestID").toString();
  }

  fakecloud::FakeCloudState::TokenPair pair_;
  std::string token_;
};

TEST_F(TokenRefreshTest, ConcurrentRefreshesOfOneTokenShareOnePost) {
  holdNextRefresh();
  Task<CloudResult<RefreshedTokens>> first = client_->refreshTokens(token_, 1);
  Task<CloudResult<RefreshedTokens>> second = client_->refreshTokens(token_, 1);
  first.start(executor_);
  // The first request must be at the service before the second task starts, so that the second one
  // meets a flight already under way.
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  second.start(executor_);
  // Gives a second post time to arrive if one were sent. Without this pause the count of 1 below
  // would prove little.
  settle();
  cloud_.releaseHeld();
  const auto a = finish(first);
  const auto b = finish(second);
  ASSERT_TRUE(a.ok()) << a.error().summary();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(refreshPosts(), 1u);
  // No test code set this token: the flight itself stores the access token it receives.
  EXPECT_EQ(client_->accessToken(), a->accessToken);
  EXPECT_TRUE(cloud_.state().deviceForAccessToken(QString::fromStdString(a->accessToken)).has_value());

  // After the flight succeeded, the same refresh is answered again without a request.
  const auto again = run(client_->refreshTokens(token_, 1));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(refreshPosts(), 1u);
  // A finished flight still answers for its generation, so a late caller gets the tokens instead
  // of an empty optional.
  auto pending = run(client_->awaitPendingRefresh(1));
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending.value(), std::optional<RefreshedTokens>(*a));
}

TEST_F(TokenRefreshTest, ACancelledWaiterLeavesTheFlightRunning) {
  holdNextRefresh();
  Task<CloudResult<RefreshedTokens>> kept = client_->refreshTokens(token_, 1);
  Task<CloudResult<RefreshedTokens>> cancelled = client_->refreshTokens(token_, 1);
  kept.start(executor_);
  cancelled.start(executor_);
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  // Cancels one of two waiters on the same exchange. The other still needs the reply, so the
  // exchange has to go on.
  cancelled.cancel();
  settle();
  EXPECT_FALSE(cancelled.done()) << "a cancelled waiter still waits for the flight";
  cloud_.releaseHeld();
  const auto keptResult = finish(kept);
  const auto cancelledResult = finish(cancelled);
  ASSERT_TRUE(keptResult.ok());
  ASSERT_FALSE(cancelledResult.ok());
  // The cancelled waiter reports cancellation even though the flight it waited for succeeded.
  EXPECT_EQ(cancelledResult.error().kind, CloudError::Kind::cancelled);
  // The connection stayed open until the reply, which shows that one waiter's cancellation did not
  // reach the shared exchange.
  EXPECT_FALSE(cloud_.requests(kRefreshRoute).front().closedBeforeReply);
  EXPECT_EQ(client_->accessToken(), keptResult->accessToken);
}

TEST_F(TokenRefreshTest, AGenerationRiseDropsTheFlightAndItsLateTokens) {
  holdNextRefresh();
  Task<CloudResult<RefreshedTokens>> waiter = client_->refreshTokens(token_, 1);
  waiter.start(executor_);
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  // Raises the generation from 1 to 2 while the reply is still held. The waiter can therefore
  // finish only because the rise ends its flight.
  client_->setAccessToken("T-new", 2);
  const auto result = finish(waiter);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().isCancellation());
  // The job's exchange was aborted: the service sees the client go, and nothing it sends later is adopted.
  EXPECT_TRUE(runUntil([&] { return cloud_.requests(kRefreshRoute).front().closedBeforeReply; }));
  // Released only now, after the client has gone. If these late tokens were adopted, they would
  // overwrite "T-new" below.
  cloud_.releaseHeld();
  settle();
  EXPECT_EQ(client_->accessToken(), std::optional<std::string>("T-new"));
  EXPECT_EQ(client_->authenticationGeneration(), 2u);
  // Old generations are refused without a request; a lower setAccessToken changes nothing.
  const auto stale = run(client_->refreshTokens(token_, 1));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind, CloudError::Kind::cancelled);
  // Generation 1 is below the current 2, so the call is ignored and the newer token stays.
  client_->setAccessToken("T-old", 1);
  EXPECT_EQ(client_->accessToken(), std::optional<std::string>("T-new"));
  EXPECT_EQ(refreshPosts(), 1u);
}

TEST_F(TokenRefreshTest, ATokenSetInTheSameGenerationIsReplacedByTheFlightsToken) {
  holdNextRefresh();
  Task<CloudResult<RefreshedTokens>> waiter = client_->refreshTokens(token_, 1);
  waiter.start(executor_);
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  // Setting a token at an equal generation does not end the flight, unlike the rise from 1 to 2 in
  // the test above. The later write wins, and that is the flight's.
  client_->setAccessToken("T-same", 1);
  EXPECT_EQ(client_->accessToken(), std::optional<std::string>("T-same"));
  cloud_.releaseHeld();
  const auto result = finish(waiter);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(client_->accessToken(), result->accessToken);
}

TEST_F(TokenRefreshTest, AnotherTokenReplacesTheFlightAndGetsItsOwnRequestID) {
  // A second registration supplies another refresh token that the service accepts.
  const auto other = registerHost();
  holdNextRefresh();
  Task<CloudResult<RefreshedTokens>> forA = client_->refreshTokens(token_, 1);
  forA.start(executor_);
  ASSERT_TRUE(runUntil([&] { return cloud_.heldCount() == 1; }));
  // Runs to its end while the first request is still held, since the single hold was used up by
  // that request.
  const auto forB = run(client_->refreshTokens(other.refreshToken.toStdString(), 1));
  ASSERT_TRUE(forB.ok()) << forB.error().summary();
  // The held reply is never released here, so this result comes from the replacement of the flight
  // and not from the service.
  const auto resultA = finish(forA);
  ASSERT_FALSE(resultA.ok());
  EXPECT_TRUE(resultA.error().isCancellation());
  ASSERT_EQ(refreshPosts(), 2u);
  // The request ID belongs to the token being refreshed, so two tokens must not share one.
  EXPECT_NE(requestIDOf(0), requestIDOf(1));
  EXPECT_EQ(client_->accessToken(), forB->accessToken);
}

TEST_F(TokenRefreshTest, ARetryAfterAFailureOrARestartSendsTheSameRequestID) {
  QTemporaryDir directory;
  const std::string path = QDir(directory.path()).filePath("defaults").toStdString();
  auto defaults = platform::files::FilePreferencesStore::open(path);
  ASSERT_TRUE(defaults.ok());
  // Replaces the fixture's client with one whose preferences lie in a file, so that the request ID
  // can outlast the client.
  client_ = makeClient(**defaults);

  cloud_.script().push(kRefreshRoute, {FakeCloudReply::error(503, "unavailable"), {}, false});
  const auto failed = run(client_->refreshTokens(token_, 1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().api, (APIError{503, "unavailable"}));
  // The failed flight answers a pending waiter with the same error.
  const auto pending = run(client_->awaitPendingRefresh(1));
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().api.status, 503);

  // A failed flight is not replayed to a new refreshTokens() call as a successful one is. This
  // call posts again, which brings the count to 2.
  cloud_.script().push(kRefreshRoute, {FakeCloudReply::error(503, "unavailable"), {}, false});
  ASSERT_FALSE(run(client_->refreshTokens(token_, 1)).ok());
  ASSERT_EQ(refreshPosts(), 2u);
  EXPECT_EQ(requestIDOf(0), requestIDOf(1));
  // A UUID in text form has 32 hex digits and 4 hyphens, hence 36 characters, here in upper case.
  EXPECT_EQ(requestIDOf(0).size(), 36);
  EXPECT_EQ(requestIDOf(0), requestIDOf(0).toUpper());

  // A new process on the same defaults file.
  client_.reset();
  // The client goes first because it was built on this store. The store is then closed before the
  // same path is opened again.
  defaults->reset();
  auto reopened = platform::files::FilePreferencesStore::open(path);
  ASSERT_TRUE(reopened.ok());
  client_ = makeClient(**reopened);
  // Generation 7 instead of 1 shows that the request ID follows the token and not the generation.
  const auto succeeded = run(client_->refreshTokens(token_, 7));
  ASSERT_TRUE(succeeded.ok()) << succeeded.error().summary();
  ASSERT_EQ(refreshPosts(), 3u);
  // Index 2 is the first post after the restart, and it repeats the ID of the very first attempt.
  EXPECT_EQ(requestIDOf(2), requestIDOf(0));

  // The record keeps the token's hash, never the token.
  const auto record = (*reopened)->get(client_->refreshAttemptKey());
  // The record is still there after the refresh has succeeded.
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(client_->refreshAttemptKey(), "vesk.refreshAttempt.localhost");
  EXPECT_EQ(record->toJSONText().value().find(token_), std::string::npos);
}

TEST_F(TokenRefreshTest, EachServiceHostKeepsItsOwnRequestIDRecord) {
  runtime::MemoryPreferencesStore shared;
  auto local = makeClient(shared);
  // Both clients write to one store and differ in their base URL. The production client is only
  // asked for its key and ID, so it sends nothing.
  VeskAPIClient production(APIBaseURL::production(), http_, shared, executor_);
  EXPECT_EQ(production.refreshAttemptKey(), "vesk.refreshAttempt.api.vesk.app");
  const std::string localID = local->refreshRequestID(token_);
  EXPECT_NE(production.refreshRequestID(token_), localID);
  // Asking again gives the same ID although the production client stored its own in between, so
  // neither record overwrites the other.
  EXPECT_EQ(local->refreshRequestID(token_), localID);
  EXPECT_NE(local->refreshRequestID(token_ + "x"), localID);

  // A record of another shape is rewritten rather than trusted.
  ASSERT_TRUE(shared.set(local->refreshAttemptKey(), runtime::PropertyValue::Dictionary{{"tokenHash", 5}}).ok());
  const std::string rewritten = local->refreshRequestID(token_);
  // Parsing and printing the ID gives the same text back, so the replacement is a well-formed UUID
  // in upper case.
  EXPECT_EQ(runtime::Uuid::parse(rewritten)->uppercaseString(), rewritten);
  // The new ID was also stored, since a second call finds it again.
  EXPECT_EQ(local->refreshRequestID(token_), rewritten);
}

TEST_F(TokenRefreshTest, PendingRefreshIsNothingWithoutAFlightAndCancelledForAnotherGeneration) {
  // No call has raised the generation yet, so 0 is current. With no flight the answer is a success
  // holding an empty optional, not an error.
  const auto none = run(client_->awaitPendingRefresh(0));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Another generation is an error even when there is no flight, so callers can tell "nothing
  // pending" from "no longer valid".
  const auto other = run(client_->awaitPendingRefresh(3));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, CloudError::Kind::cancelled);
}

TEST_F(TokenRefreshTest, ARefusedRefreshPassesTheUnauthorizedStatusOn) {
  // Nothing is scripted here: the service itself refuses a token it never issued.
  const auto refused = run(client_->refreshTokens("not-a-token", 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().isAPIError(401));
  EXPECT_EQ(refused.error().api.code, "invalid_refresh_token");
  EXPECT_FALSE(client_->accessToken().has_value());
}

TEST_F(TokenRefreshTest, LogoutTreatsARevokedDeviceAsLoggedOut) {
  client_->setAccessToken(pair_.accessToken.toStdString(), 1);
  // The device is still registered while this scripted 401 is sent, so logout must report the
  // error and keep the token.
  cloud_.script().push("POST /v1/auth/logout", {FakeCloudReply::error(401, "unauthorized"), {}, false});
  const auto refused = run(client_->logout(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().api, (APIError{401, "unauthorized"}));
  EXPECT_EQ(client_->accessToken(), pair_.accessToken.toStdString());

  // The scripted reply is spent, so the next logout gets the service's own answer for a revoked
  // device, which the client counts as success.
  cloud_.state().revokeDevice(QString::fromStdString(testing::kDeviceID.uppercaseString()));
  const auto revoked = run(client_->logout(1));
  ASSERT_TRUE(revoked.ok()) << revoked.error().summary();
  EXPECT_FALSE(client_->accessToken().has_value());
  // The second logout could still send the token because the refused one had left it in place.
  EXPECT_EQ(cloud_.requests("POST /v1/auth/logout").back().header("authorization"),
            "Bearer " + pair_.accessToken.toUtf8());
}

TEST_F(TokenRefreshTest, LogoutEndsTheSessionAtTheService) {
  client_->setAccessToken(pair_.accessToken.toStdString(), 1);
  // Logging out with 2 while the client is at 1 raises the generation as well as dropping the
  // token.
  ASSERT_TRUE(run(client_->logout(2)).ok());
  EXPECT_FALSE(client_->accessToken().has_value());
  EXPECT_EQ(client_->authenticationGeneration(), 2u);
  EXPECT_FALSE(cloud_.state().deviceForAccessToken(pair_.accessToken).has_value());
  EXPECT_TRUE(cloud_.requests("POST /v1/auth/logout").front().body.isEmpty());
  // A logout for the older generation 1 is refused once 2 is current.
  EXPECT_FALSE(run(client_->logout(1)).ok());
}

}  // namespace
}  // namespace vesk::host
