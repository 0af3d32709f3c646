// Start-up: the credential restore against the fake service, and the readiness run after it.
#include <gtest/gtest.h>

#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"

namespace vesk::host::testing {
namespace {

using namespace std::chrono_literals;
using fakecloud::FakeCloudReply;

class StartupTest : public ModelFixture {};

TEST_F(StartupTest, WithoutAStoredPairNothingIsSentAndOneReadinessRunFollows) {
  HostAppModel& model = startModel();
  EXPECT_TRUE(model.startupTask().done());
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(requestCount(kRefreshRoute), 0u);
  EXPECT_EQ(requestCount(kTurnRoute), 0u);
  EXPECT_EQ(requestCount(kConfigRoute), 1u);
  EXPECT_EQ(probe_->calls().size(), 1u);
  EXPECT_EQ(model.doctorRuns.get().generation(), 1u);
  EXPECT_EQ(model.phase.get(), Phase::ready);
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
}

TEST_F(StartupTest, ARefreshTokenExpiringNowExpiresTheRegistration) {
  storeRegistration(/*accessValidFor=*/3600, /*refreshValidFor=*/0);
  HostAppModel& model = startModel();
  EXPECT_FALSE(vaultPair().has_value());
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRegistrationExpiredText));
  EXPECT_EQ(requestCount(kRefreshRoute), 0u);
  EXPECT_EQ(requestCount(kConfigRoute), 1u);  // the readiness run of start-up
  EXPECT_EQ(model.authenticationGeneration().current(), 1u);
  EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
  EXPECT_EQ(model.api().accessToken(), std::nullopt);
}

// The direct path needs more than 60 s of validity: 59 and 60 refresh first, 61 does not.
TEST_F(StartupTest, TheAccessTokenIsRefreshedUnlessValidForMoreThanSixtySeconds) {
  for (const std::int64_t validFor : {59, 60, 61}) {
    SCOPED_TRACE(validFor);
    cloud_.clearRequests();
    const StoredTokens stored = storeRegistration(validFor);
    HostAppModel& model = startModel();

    const bool refreshes = validFor <= 60;
    ASSERT_EQ(requestCount(kRefreshRoute), refreshes ? 1u : 0u);
    EXPECT_TRUE(model.isPaired.get());
    EXPECT_EQ(model.pairingError.get(), std::nullopt);
    // Exactly one readiness run, and the relay probe ran with the adopted token.
    EXPECT_EQ(requestCount(kConfigRoute), 1u);
    EXPECT_EQ(model.doctorRuns.get().generation(), 1u);
    ASSERT_EQ(requestCount(kTurnRoute), 1u);
    EXPECT_EQ(model.phase.get(), Phase::ready);

    const std::optional<StoredTokens> saved = vaultPair();
    ASSERT_TRUE(saved.has_value());
    if (refreshes) {
      EXPECT_NE(saved->refreshToken, stored.refreshToken);
      EXPECT_EQ(model.api().accessToken(), saved->accessToken);
      EXPECT_EQ(cloud_.requests(kTurnRoute)[0].bearerToken(), QString::fromStdString(saved->accessToken));
    } else {
      EXPECT_EQ(*saved, stored);  // re-saved as it was
      EXPECT_EQ(model.api().accessToken(), stored.accessToken);
      EXPECT_EQ(cloud_.requests(kTurnRoute)[0].bearerToken(), QString::fromStdString(stored.accessToken));
    }
    EXPECT_TRUE(model.tokenRefreshTask.get());
    EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
    destroyModel();
  }
}

TEST_F(StartupTest, ARegistrationChangeUnderWayAtStartLoadsNothing) {
  storeRegistration(3600);
  HostAppModel& model = makeModel();
  (void)model.beginAuthenticationTransition();
  const std::size_t callsBefore = secrets_.calls().size();
  settle();
  for (std::size_t i = callsBefore; i < secrets_.calls().size(); ++i) {
    EXPECT_NE(secrets_.calls()[i].service, HostAppModel::kTokenVaultService);
  }
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(requestCount(kRefreshRoute), 0u);
  EXPECT_EQ(requestCount(kConfigRoute), 1u);
  EXPECT_EQ(model.doctorRuns.get().generation(), 1u);
}

TEST_F(StartupTest, ShutdownDuringTheRefreshChangesNothing) {
  storeRegistration(30);
  holdNext(kRefreshRoute);
  HostAppModel& model = makeModel();
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  triggers_.clear();
  model.isShuttingDown.set(true);
  model.startupTask().cancel();
  releaseHeld();

  EXPECT_TRUE(model.startupTask().done());
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  EXPECT_EQ(model.phase.get(), Phase::checking);
  EXPECT_EQ(requestCount(kConfigRoute), 0u);
  EXPECT_EQ(model.doctorRuns.get().generation(), 0u);
  EXPECT_FALSE(model.tokenRefreshTask.get());
  EXPECT_TRUE(triggers_.empty());
}

TEST_F(StartupTest, ARefusedRefreshAtStartExpiresTheRegistration) {
  storeRegistration(30);
  cloud_.state().revokeDevice(kDeviceID);
  HostAppModel& model = startModel();
  ASSERT_EQ(requestCount(kRefreshRoute), 1u);
  EXPECT_FALSE(vaultPair().has_value());
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRegistrationExpiredText));
  EXPECT_EQ(requestCount(kConfigRoute), 1u);
  EXPECT_EQ(model.phase.get(), Phase::ready);
}

TEST_F(StartupTest, AStoreThatRefusesToReSaveAValidPairExpiresTheRegistration) {
  storeRegistration(3600);
  storeIdentity();  // so that the first write of the start-up is the pair's re-save
  HostAppModel& model = makeModel();
  secrets_.failNext(platform::secrets::MemorySecretStore::Operation::update, platform::secrets::kSecretInternalError);
  settle();
  EXPECT_FALSE(vaultPair().has_value());
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kRegistrationExpiredText));
}

// A store that cannot be reached for the write keeps the registration and tries again later.
TEST_F(StartupTest, AnUnreachableStoreAtReSaveKeepsTheRegistrationAndRetries) {
  const StoredTokens stored = storeRegistration(3600);
  storeIdentity();
  HostAppModel& model = makeModel();
  secrets_.failNext(platform::secrets::MemorySecretStore::Operation::update,
                    platform::secrets::kSecretInteractionNotAllowed);
  settle();
  EXPECT_EQ(vaultPair(), stored);
  // The keyring is what could not be reached, and the user is told so.
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kSecretStoreWaitText));
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 1);
  EXPECT_EQ(requestCount(kRefreshRoute), 0u);

  advance(2s);  // the retry refreshes and stores the new pair
  ASSERT_EQ(requestCount(kRefreshRoute), 1u);
  ASSERT_TRUE(vaultPair().has_value());
  EXPECT_NE(vaultPair()->refreshToken, stored.refreshToken);
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  EXPECT_EQ(model.tokenRefreshRetryCount.get(), 0);
}

// A store that cannot be asked at start (a locked keyring) is neither "no registration" nor a
// reason to make a new identity: start-up says so, waits and retries, then restores the pair.
TEST_F(StartupTest, AStoreUnavailableAtStartKeepsCheckingAndRetriesUntilItAnswers) {
  const StoredTokens stored = storeRegistration(3600);
  const std::size_t itemsBefore = secrets_.itemCount();
  secrets_.setUnavailable(platform::secrets::kSecretInteractionNotAllowed);
  HostAppModel& model = startModel();
  EXPECT_TRUE(model.isSecretStoreUnavailable.get());
  EXPECT_EQ(model.phase.get(), Phase::checking);
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_EQ(model.identity.get(), nullptr);
  EXPECT_EQ(requestCount(kConfigRoute), 0u);
  advance(30s);  // still locked: retried, nothing written, nothing given up
  EXPECT_TRUE(model.isSecretStoreUnavailable.get());
  EXPECT_EQ(model.phase.get(), Phase::checking);
  EXPECT_EQ(secrets_.itemCount(), itemsBefore);
  EXPECT_EQ(vaultPair(), stored);

  secrets_.clearUnavailable();
  advance(60s);
  EXPECT_FALSE(model.isSecretStoreUnavailable.get());
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_NE(model.identity.get(), nullptr);
  EXPECT_EQ(model.phase.get(), Phase::ready);
  EXPECT_TRUE(logs_->contains("secret_store_unavailable retry_in=5s"));
}

// Verify that a host whose keyring went through a session bus that did not answer at start comes
// back by itself once the bus answers: the stored registration is restored, readiness runs and
// presence is evaluated within 10 s of the bus going on, though the retries had backed off to
// 20 s; meanwhile the user is told that the keyring does not answer (the dashboard and the
// headless status show `pairingError`), and the text goes with its cause.
TEST_F(StartupTest, AStoreBehindABusThatAnswersAgainIsReadAtOnce) {
  for (const std::chrono::seconds busOn : {2s, 16s}) {
    SCOPED_TRACE(busOn.count());
    destroyModel();
    triggers_.clear();
    storeRegistration(3600);
    secrets_.setUnavailable(platform::secrets::kSecretNotAvailable);
    const runtime::Micros began = executor_.nowMicros();
    HostAppModel& model = startModel();
    const std::size_t configsBefore = requestCount(kConfigRoute);
    advance(busOn - std::chrono::microseconds(executor_.nowMicros() - began));
    EXPECT_TRUE(model.isSecretStoreUnavailable.get());
    EXPECT_EQ(model.phase.get(), Phase::checking);
    EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kSecretStoreWaitText));
    EXPECT_EQ(requestCount(kConfigRoute), configsBefore);

    secrets_.clearUnavailable();
    model.secretStoreMayAnswer();  // what the desktop host does once the bus answers
    advance(10s);
    EXPECT_FALSE(model.isSecretStoreUnavailable.get());
    EXPECT_TRUE(model.isPaired.get());
    EXPECT_EQ(model.phase.get(), Phase::ready);
    EXPECT_GT(requestCount(kConfigRoute), configsBefore) << "no readiness run";
    EXPECT_GT(count(Trigger::stateChanged) + count(Trigger::credentialRefreshed), 0u) << "presence never evaluated";
    EXPECT_EQ(model.pairingError.get(), std::nullopt);
  }
}

}  // namespace
}  // namespace vesk::host::testing
