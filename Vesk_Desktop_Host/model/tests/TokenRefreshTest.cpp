// Token adoption, the scheduled refresh, failures, backoff and generations, against the fake
// service on virtual time.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using fakecloud::FakeCloudReply;
using platform::secrets::MemorySecretStore;

class TokenRefreshTest : public ModelFixture {
 protected:
  // A host restored from a pair whose access token is valid for 61 s: paired, the first
  // refresh due in 1 s.
  HostAppModel& restored() {
    stored_ = storeRegistration(61);
    HostAppModel& model = startModel();
    EXPECT_TRUE(model.isPaired.get());
    EXPECT_EQ(requestCount(kRefreshRoute), 0u);
    return model;
  }
  void failRefreshes(int count) {
    for (int i = 0; i < count; ++i) scriptReply(kRefreshRoute, FakeCloudReply::error(503, "unavailable"));
  }
  // Checks that the next refresh request comes exactly `seconds` from now.
  void expectNextRefreshIn(std::int64_t seconds) {
    const std::size_t before = requestCount(kRefreshRoute);
    advance(std::chrono::seconds(seconds - 1));
    EXPECT_EQ(requestCount(kRefreshRoute), before) << "sent before " << seconds << " s";
    advance(1s);
    EXPECT_EQ(requestCount(kRefreshRoute), before + 1) << "not sent at " << seconds << " s";
  }

  StoredTokens stored_;
};

TEST_F(TokenRefreshTest, AdoptionSchedulesTheRefreshSixtySecondsBeforeExpiryAndAtLeastOneSecondAway) {
  HostAppModel& model = startModel();
  const struct {
    std::int64_t validFor;
    std::int64_t refreshIn;
  } cases[] = {{100, 40}, {61, 1}, {60, 1}, {-10, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.validFor);
    const StoredTokens pair = storeRegistration(c.validFor);
    ASSERT_TRUE(run(model.adoptCredential(pair, model.authenticationGeneration().current())).result().ok());
    EXPECT_EQ(vaultPair(), pair);
    EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
    expectNextRefreshIn(c.refreshIn);
  }
}

TEST_F(TokenRefreshTest, AdoptionForAnOvertakenGenerationChangesNothing) {
  HostAppModel& model = startModel();
  const std::uint64_t old = model.authenticationGeneration().current();
  (void)model.beginAuthenticationTransition();
  const StoredTokens pair = storeRegistration(3600);
  secrets_.put(vaultKey(), {});
  runtime::Task<runtime::Result<void, CredentialFailure>> adopting = run(model.adoptCredential(pair, old));
  const runtime::Result<void, CredentialFailure> adopted = adopting.result();
  ASSERT_FALSE(adopted.ok());
  EXPECT_TRUE(adopted.error().isCancellation());
  EXPECT_TRUE(model.authenticationGeneration().isTransitioning());
  EXPECT_FALSE(model.tokenRefreshTask.get());
  EXPECT_NE(vaultPair(), pair);
}

// 2, 4, 8, 16, 32, then 60 s for every later retry; an adoption starts over at 2 s.
TEST_F(TokenRefreshTest, FailedRefreshesBackOffAndAnAdoptionResetsTheBackoff) {
  HostAppModel& model = restored();
  failRefreshes(7);
  expectNextRefreshIn(1);  // the scheduled refresh fails
  EXPECT_TRUE(model.isPaired.get());  // the access token is still valid
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRefreshRetryText));
  for (const std::int64_t delay : {2, 4, 8, 16, 32, 60}) {
    SCOPED_TRACE(delay);
    expectNextRefreshIn(delay);
  }
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 7);
  EXPECT_FALSE(model.isPaired.get());  // the access token has expired meanwhile
  const std::uint64_t runsBefore = model.doctorRuns.get().generation();

  expectNextRefreshIn(60);  // this one succeeds
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
  EXPECT_EQ(model.doctorRuns.get().generation(), runsBefore + 1);  // a readiness run after the retry
  EXPECT_EQ(count(Trigger::credentialRefreshed), 1u);
  ASSERT_TRUE(vaultPair().has_value());
  EXPECT_NE(vaultPair()->refreshToken, stored_.refreshToken);

  failRefreshes(1);
  expectNextRefreshIn(3600 - 60);  // the fake's access lifetime less the margin
  expectNextRefreshIn(2);
}

TEST_F(TokenRefreshTest, ARefusedRefreshDeletesTheVaultItemAndEndsTheSession) {
  HostAppModel& model = restored();
  const runtime::Uuid session = *runtime::Uuid::parse("0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36");
  model.activeSessionID.set(session);
  model.sessionLifecycle.mutate([](session::SessionLifecycleAuthority& lifecycle) { (void)lifecycle.begin(); });
  cloud_.state().revokeDevice(kDeviceID);

  expectNextRefreshIn(1);
  EXPECT_FALSE(secrets_.contains(vaultKey()));
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRegistrationExpiredText));
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
  EXPECT_EQ(model.api().accessToken(), std::nullopt);
  ASSERT_EQ(endedSessions_.size(), 1u);
  EXPECT_EQ(endedSessions_[0].id, session);
  EXPECT_FALSE(endedSessions_[0].userInitiated);
  advance(300s);
  EXPECT_EQ(requestCount(kRefreshRoute), 1u);
}

TEST_F(TokenRefreshTest, AReplyArrivingAfterAGenerationChangeIsNotAdopted) {
  HostAppModel& model = restored();
  holdNext(kRefreshRoute);  // the service spends the token; its reply waits
  executor_.advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  triggers_.clear();
  const std::uint64_t g = model.beginAuthenticationTransition();  // as a pairing would
  releaseHeld();

  EXPECT_EQ(vaultPair(), stored_);
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
  EXPECT_FALSE(model.tokenRefreshTask.get());
  EXPECT_EQ(count(Trigger::credentialRefreshed), 0u);
  EXPECT_EQ(model.authenticationGeneration().current(), g);
  EXPECT_TRUE(model.authenticationGeneration().isTransitioning());
  advance(600s);
  EXPECT_EQ(requestCount(kRefreshRoute), 1u);
}

TEST_F(TokenRefreshTest, AResumeSettlesTheRefreshInFlightAndAdoptsWhatItBrought) {
  HostAppModel& model = restored();
  holdNext(kRefreshRoute);
  executor_.advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  const std::uint64_t g0 = model.authenticationGeneration().current();
  model.isUpdatingRegistration.set(true);
  const std::uint64_t g1 = model.beginAuthenticationTransition();
  ASSERT_TRUE(model.resumeStoredCredential(g0, g1, true));
  EXPECT_FALSE(model.resumeStoredCredential(g0, g1, true));  // a task is already set
  releaseHeld();

  const std::optional<StoredTokens> saved = vaultPair();
  ASSERT_TRUE(saved.has_value());
  EXPECT_NE(saved->refreshToken, stored_.refreshToken);  // the pair the spent token brought
  EXPECT_EQ(model.api().accessToken(), saved->accessToken);
  EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
  EXPECT_FALSE(model.isUpdatingRegistration.get());
  EXPECT_EQ(requestCount(kRefreshRoute), 1u);
  expectNextRefreshIn(3600 - 60 - 0);
}

// A newer pair stored by another path is adopted when its access token has more than 5 s left,
// even when the service refused the old token; otherwise the refusal expires the registration
// and any other failure is retried.
TEST_F(TokenRefreshTest, ANewerStoredPairIsAdoptedInAGenerationOfItsOwn) {
  enum class Outcome { adopted, expired, retried };
  const struct {
    std::int64_t validFor;
    int status;
    Outcome outcome;
  } cases[] = {{6, 503, Outcome::adopted}, {6, 401, Outcome::adopted}, {5, 503, Outcome::retried},
               {5, 401, Outcome::expired}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.validFor << " s, status " << c.status);
    HostAppModel& model = restored();
    scriptReply(kRefreshRoute, FakeCloudReply::error(c.status, "refused"), /*hold=*/true);
    executor_.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
    const StoredTokens newer = storeRegistration(c.validFor);
    const std::uint64_t before = model.authenticationGeneration().current();
    const std::uint64_t runsBefore = model.doctorRuns.get().generation();
    releaseHeld();

    switch (c.outcome) {
      case Outcome::adopted:
        EXPECT_EQ(model.authenticationGeneration().current(), before + 1);
        EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
        EXPECT_EQ(model.api().accessToken(), newer.accessToken);
        EXPECT_EQ(vaultPair(), newer);
        EXPECT_TRUE(model.isPaired.get());
        EXPECT_EQ(model.pairingError.get(), std::nullopt);
        EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
        EXPECT_EQ(model.doctorRuns.get().generation(), runsBefore + 1);
        break;
      case Outcome::expired:
        EXPECT_FALSE(vaultPair().has_value());
        EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRegistrationExpiredText));
        break;
      case Outcome::retried:
        EXPECT_EQ(model.authenticationGeneration().current(), before);
        EXPECT_EQ(vaultPair(), newer);
        EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRefreshRetryText));
        EXPECT_EQ(model.tokenRefreshRetryCount.get(), 1);
        break;
    }
    destroyModel();
    cloud_.clearRequests();
  }
}

TEST_F(TokenRefreshTest, AnEmptyVaultWhenARefreshFailsSchedulesNothing) {
  HostAppModel& model = restored();
  scriptReply(kRefreshRoute, FakeCloudReply::error(503, "unavailable"), /*hold=*/true);
  executor_.advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  (void)secrets_.remove(vaultKey());
  releaseHeld();

  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRegistrationMissingText));
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
  advance(600s);
  EXPECT_EQ(requestCount(kRefreshRoute), 1u);
}

// A locked store at refresh time keeps the registration and keeps trying until it opens.
TEST_F(TokenRefreshTest, ALockedStoreIsRetriedAndNeverForgetsTheRegistration) {
  HostAppModel& model = restored();
  secrets_.setUnavailable(platform::secrets::kSecretInteractionNotAllowed);
  advance(1s);
  EXPECT_EQ(requestCount(kRefreshRoute), 0u);
  // The keyring is named, not the internet connection.
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kSecretStoreWaitText));
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 1);
  advance(2s);
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 2);
  EXPECT_TRUE(secrets_.contains(vaultKey()));
  EXPECT_EQ(vaultPair(), stored_);

  secrets_.clearUnavailable();
  expectNextRefreshIn(4);
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
  ASSERT_TRUE(vaultPair().has_value());
  EXPECT_NE(vaultPair()->refreshToken, stored_.refreshToken);
}

// The service has spent the token when the store cannot take the new pair: the retry gets
// the pair of that refresh again instead of asking with a spent token.
TEST_F(TokenRefreshTest, AnUnreachableStoreAfterARefreshKeepsTheNewPairForTheRetry) {
  HostAppModel& model = restored();
  secrets_.failNext(MemorySecretStore::Operation::update, platform::secrets::kSecretNotAvailable);
  expectNextRefreshIn(1);
  EXPECT_EQ(vaultPair(), stored_);
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kSecretStoreWaitText));
  EXPECT_TRUE(secrets_.contains(vaultKey()));

  advance(2s);
  EXPECT_EQ(requestCount(kRefreshRoute), 1u);
  ASSERT_TRUE(vaultPair().has_value());
  EXPECT_NE(vaultPair()->refreshToken, stored_.refreshToken);
  EXPECT_EQ(model.api().accessToken(), vaultPair()->accessToken);
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  // The stored pair is one the service accepts: the next refresh succeeds.
  expectNextRefreshIn(3600 - 60 - 2);
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
}

}  // namespace
}  // namespace vesk::host::testing
