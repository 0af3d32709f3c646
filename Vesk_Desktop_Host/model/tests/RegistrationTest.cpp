#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Vesk_Desktop_Host/model/HostRegistration.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "core/runtime/Sleep.h"
#include "platform/secrets/QueuedSecretStore.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

const char* const kCodeRoute = "POST /v1/pairings/claim";
const char* const kLinkRoute = "POST /v1/pairings/<arg>/claim";
const char* const kLogoutRoute = "POST /v1/auth/logout";
const QString kPairing = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";

runtime::Task<void> teardownFor(runtime::Executor& executor, HostAppModel* model, std::chrono::seconds busy) {
  co_await runtime::sleepFor(executor, busy);
  model->activeSessionID.set(std::nullopt);
  model->sessionLifecycle.set({});
}

class RegistrationTest : public testing::ModelFixture {
 protected:
  HostAppModel& makeRegistration() {
    HostAppModel& model = startModel();
    registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
    registration_->readPasteboard = [this] { return pasteboard_; };
    return model;
  }
  void submit(const std::string& payload) {
    model_->pairingPayload.set(payload);
    model_->pairingError.set(std::nullopt);
    (void)run(registration_->submitPairingCode());
  }
  void addPairing(const QString& id, const QString& secret, const QString& code) {
    cloud_.state().addPairing({id, secret, code, unixNow() + 600, false, 0});
  }
  static QJsonObject body(const fakecloud::FakeCloudRequest& request) { return *request.jsonObject(); }

  std::shared_ptr<HostRegistration> registration_;
  std::optional<std::string> pasteboard_;
};

TEST_F(RegistrationTest, PayloadFormsReachTheServiceAsTheirClaims) {
  HostAppModel& model = makeRegistration();
  struct Case {
    std::string payload;
    const char* route;  // none: the prompt and no request
    QString path;
    const char* key;
    QString value;
  };
  const std::string link = "vesk://pair/" + kPairing.toStdString() + "?secret=s3cret";
  const std::vector<Case> cases = {
      {" \t123456\n", kCodeRoute, "/v1/pairings/claim", "shortCode", "123456"},
      {"12345", nullptr, {}, nullptr, {}},
      {"1234567", nullptr, {}, nullptr, {}},
      {"12345a", nullptr, {}, nullptr, {}},
      {link, kLinkRoute, "/v1/pairings/" + kPairing + "/claim", "secret", "s3cret"},
      {"vesk://pair/not-a-uuid?secret=s3cret", nullptr, {}, nullptr, {}},
      {"vesk://pair/" + kPairing.toStdString() + "?secret=", nullptr, {}, nullptr, {}},
      {kPairing.toStdString() + "#654321", kLinkRoute, "/v1/pairings/" + kPairing + "/claim", "secret", "654321"},
      {kPairing.toStdString() + "#65432", nullptr, {}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    addPairing(kPairing, c.key && std::string(c.key) == "secret" ? c.value : "unused", "123456");
    cloud_.clearRequests();
    submit(c.payload);
    if (!c.route) {
      EXPECT_EQ(model.pairingError.get(), std::string(HostRegistration::kPromptText));
      EXPECT_EQ(requestCount(kCodeRoute) + requestCount(kLinkRoute), 0u);
      EXPECT_FALSE(model.isClaimingPairing.get());
      continue;
    }
    ASSERT_EQ(requestCount(c.route), 1u);
    const fakecloud::FakeCloudRequest request = cloud_.requests(c.route).front();
    EXPECT_EQ(request.path, c.path);
    const QJsonObject sent = body(request);
    EXPECT_EQ(sent.value(c.key).toString(), c.value);
    EXPECT_EQ(sent.value("deviceName").toString(), "Mac");
    EXPECT_EQ(sent.value("deviceKind").toString(), "mac");
    EXPECT_EQ(sent.value("deviceID").toString().toStdString(), model.identity.get()->deviceID().uppercaseString());
    EXPECT_EQ(model.pairingError.get(), std::nullopt);
    EXPECT_TRUE(model.isPaired.get());
    EXPECT_EQ(model.pairingPayload.get(), "");
    EXPECT_FALSE(model.isClaimingPairing.get());
    EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
  }
}

TEST_F(RegistrationTest, ServiceCodesBecomeTheirTexts) {
  HostAppModel& model = makeRegistration();
  struct Case {
    int status;
    const char* code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {429, "pairing_rate_limited", "入力回数の上限に達しました。iPadで接続コードを再発行してください。"},
      {423, "pairing_locked", "入力回数の上限に達しました。iPadで接続コードを再発行してください。"},
      {410, "pairing_expired", "接続コードの有効期限が切れました。iPadで接続コードを再発行してください。"},
      {409, "pairing_replayed", "この接続コードは使用済みです。iPadで接続コードを再発行してください。"},
      {409, "device_identity_conflict",
       "このコンピュータは別のアカウントに登録されています。以前の登録を解除してから、もう一度お試しください。"},
      {403, "invalid_pairing_secret", "接続コードが一致しません。iPadに表示された6桁の数字を確認してください。"},
      {404, "pairing_not_found", "接続コードが一致しません。iPadに表示された6桁の数字を確認してください。"},
      {409, "something_new", "iPadと接続できませんでした。接続コードを確認して、もう一度お試しください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    scriptReply(kCodeRoute, fakecloud::FakeCloudReply::error(c.status, c.code));
    submit("123456");
    EXPECT_EQ(model.pairingError.get(), std::string(c.text));
    EXPECT_FALSE(model.isPaired.get());
    EXPECT_FALSE(model.isClaimingPairing.get());
    EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
  }
}

// Verify that a proxy between the host and the service is named to the user, truthfully per case
// (it wants credentials, it refused the ones given, it refused or dropped the connection), while
// other transport failures keep the advice to check the connection.
TEST(RegistrationTextTest, AProxyFailureIsNamedToTheUser) {
  using Code = platform::http::HttpError::Code;
  struct Case {
    Code code;
    std::vector<const char*> says;
  };
  const Case cases[] = {
      {Code::proxyAuthenticationRequired, {"プロキシ", "ユーザー名とパスワードを求めて"}},
      {Code::proxyCredentialsRefused, {"プロキシ", "受け付けませんでした"}},
      {Code::proxyFailed, {"プロキシを経由して接続できませんでした"}},
      {Code::cannotConnectToHost, {"インターネット接続を確認"}},
      {Code::timedOut, {"インターネット接続を確認"}},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::http::httpErrorCodeName(c.code));
    const std::string text =
        HostRegistration::claimFailureText(CloudError::fromTransport(platform::http::HttpError{c.code, "x"}));
    for (const char* part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
    texts.push_back(text);
  }
  EXPECT_NE(texts[0], texts[1]);
  EXPECT_NE(texts[1], texts[2]);
}

TEST_F(RegistrationTest, AnEmptyPayloadTakesTheClipboardsDigits) {
  HostAppModel& model = makeRegistration();
  addPairing(kPairing, "x", "482913");
  pasteboard_ = "482913";
  submit("");
  ASSERT_EQ(requestCount(kCodeRoute), 1u);
  EXPECT_EQ(body(cloud_.requests(kCodeRoute).front()).value("shortCode").toString(), "482913");
  EXPECT_TRUE(model.isPaired.get());
  ASSERT_TRUE(vaultPair().has_value());
  EXPECT_TRUE(model.tokenRefreshTask.get());
}

// Verify that a claim or an unregistering asked for while one waits for the service is refused:
// the running one is never dropped, and the service sees one request of it.
TEST_F(RegistrationTest, AClaimOrUnregisteringAskedForWhileOneRunsIsRefused) {
  HostAppModel& model = makeRegistration();
  addPairing(kPairing, "unused", "123456");
  holdNext(kCodeRoute);
  model.pairingPayload.set("123456");
  runtime::Task<void> first = registration_->submitPairingCode();
  first.start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  ASSERT_TRUE(model.isClaimingPairing.get());
  runtime::Task<void> second = registration_->submitPairingCode();
  second.start(executor_);
  runtime::Task<void> unregistering = registration_->unregisterMac();
  unregistering.start(executor_);
  executor_.runUntilIdle();
  EXPECT_TRUE(second.done()) << "refused at once";
  EXPECT_TRUE(unregistering.done()) << "refused at once";
  EXPECT_FALSE(first.done());
  releaseHeld();
  EXPECT_TRUE(first.done());
  EXPECT_EQ(requestCount(kCodeRoute), 1u);
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_FALSE(model.isClaimingPairing.get());

  holdNext(kLogoutRoute);
  runtime::Task<void> leaving = registration_->unregisterMac();
  leaving.start(executor_);
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  ASSERT_TRUE(model.isUpdatingRegistration.get());
  runtime::Task<void> again = registration_->unregisterMac();
  again.start(executor_);
  model.pairingPayload.set("123456");
  runtime::Task<void> claiming = registration_->submitPairingCode();
  claiming.start(executor_);
  executor_.runUntilIdle();
  EXPECT_TRUE(again.done());
  EXPECT_TRUE(claiming.done());
  releaseHeld();
  EXPECT_TRUE(leaving.done());
  EXPECT_EQ(requestCount(kLogoutRoute), 1u);
  EXPECT_EQ(requestCount(kCodeRoute), 1u);
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_FALSE(model.isUpdatingRegistration.get());
}

TEST_F(RegistrationTest, AFailedLogoutAdoptsTheStoredPairAgain) {
  storeRegistration(3600);
  HostAppModel& model = makeRegistration();
  ASSERT_TRUE(model.isPaired.get());
  const DeviceIdentity::Shared identity = model.identity.get();
  scriptReply(kLogoutRoute, fakecloud::FakeCloudReply::error(503, "unavailable"));
  (void)run(registration_->unregisterMac());
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_TRUE(vaultPair().has_value());
  EXPECT_TRUE(model.tokenRefreshTask.get()) << "the refresh schedule starts again";
  EXPECT_EQ(model.registrationError.get(), std::string(HostRegistration::kUnregisterFailedText));
  EXPECT_EQ(model.identity.get(), identity);
  EXPECT_FALSE(model.isUpdatingRegistration.get());
  EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
}

TEST_F(RegistrationTest, UnregisteringWaitsForTheSessionTeardownBeforeForgettingTheRegistration) {
  storeRegistration(3600);
  HostAppModel& model = makeRegistration();
  ASSERT_TRUE(model.isPaired.get());
  const DeviceIdentity::Shared identity = model.identity.get();
  model.activeSessionID.set(runtime::Uuid::parse(kPairing.toStdString()));
  model.sessionLifecycle.set(session::SessionLifecycleAuthority(session::SessionLifecycleAuthority::Phase::active, 5));
  int ended = 0;
  model.sessionEndHook = [&](runtime::Uuid, session::SessionLifecycleAuthority::Token token, bool userInitiated) {
    ++ended;
    EXPECT_EQ(token.generation, 5u);
    EXPECT_FALSE(userInitiated);
    model.sessionTeardownTask.set(TaskHandle::start(teardownFor(executor_, &model, 1s), executor_));
  };
  auto unregistering = registration_->unregisterMac();
  unregistering.start(executor_);
  settle();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(requestCount(kLogoutRoute), 1u);
  EXPECT_TRUE(vaultPair().has_value()) << "nothing is forgotten while the session is torn down";
  EXPECT_TRUE(model.isPaired.get());
  advance(1s);
  EXPECT_TRUE(unregistering.done());
  EXPECT_FALSE(vaultPair().has_value());
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_NE(model.identity.get(), identity);
  EXPECT_EQ(model.phase.get(), HostAppPhase::ready);
  EXPECT_EQ(model.registrationError.get(), std::nullopt);
  EXPECT_FALSE(model.isUpdatingRegistration.get());
}

TEST_F(RegistrationTest, PreparingForANewAccountReplacesTheIdentityEvenWhenNotPaired) {
  HostAppModel& model = makeRegistration();
  const DeviceIdentity::Shared identity = model.identity.get();
  registration_->prepareForNewAccount();
  settle();
  EXPECT_NE(model.identity.get(), identity);
  EXPECT_NE(model.identity.get()->deviceID(), identity->deviceID());
  EXPECT_EQ(model.pairingError.get(), std::string(HostRegistration::kNewAccountText));
  EXPECT_FALSE(model.isPaired.get());
}

// The identity is read by the start-up off the main thread; a claim that comes before that read
// has ended waits for it instead of asking for the code again.
TEST_F(RegistrationTest, AClaimMadeBeforeTheStartUpReadTheIdentityWaitsForIt) {
  HostAppModel& model = makeModel();
  ASSERT_EQ(model.identity.get(), nullptr);
  registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
  addPairing(kPairing, "unused", "123456");
  submit("123456");
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  EXPECT_TRUE(model.isPaired.get());
  ASSERT_EQ(requestCount(kCodeRoute), 1u);
  ASSERT_NE(model.identity.get(), nullptr);
  EXPECT_EQ(body(cloud_.requests(kCodeRoute).front()).value("deviceID").toString().toStdString(),
            model.identity.get()->deviceID().uppercaseString());
}

// The store's calls on a thread of their own, as in the host, the main thread on virtual time:
// a store that does not answer while the host pairs never holds the main thread; after the
// budget the claim ends with the keyring's text, and no call is ever made on the main thread.
TEST_F(RegistrationTest, AClaimWhoseStoreDoesNotAnswerEndsWithTheKeyringTextAndNeverHoldsTheMainThread) {
  useSecretStoreThread();
  HostAppModel& model = makeModel();
  ASSERT_TRUE(pumpUntil([&] { return model.identity.get() != nullptr && model.phase.get() != Phase::checking; }))
      << (model.identity.get() ? "identity" : "no identity") << " phase " << static_cast<int>(model.phase.get());
  registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
  addPairing(kPairing, "unused", "123456");

  secrets_.hold();
  model.pairingPayload.set("123456");
  runtime::Task<void> claim = registration_->submitPairingCode();
  claim.start(executor_);
  // The service answered and the new pair is stuck in the store; the main thread runs on.
  ASSERT_TRUE(pumpUntil([&] { return secrets_.heldCallCount() == 1; }));
  EXPECT_EQ(requestCount(kCodeRoute), 1u);
  EXPECT_TRUE(model.isClaimingPairing.get());
  executor_.advance(platform::secrets::QueuedSecretStore::kWriteBudget - 1ms);
  EXPECT_TRUE(model.isClaimingPairing.get());
  executor_.advance(1ms);
  // The read that follows the failure waits behind the stuck call, within its own budget.
  executor_.advance(platform::secrets::QueuedSecretStore::kReadBudget);
  ASSERT_TRUE(pumpUntil([&] { return claim.done(); }));

  // The service issued the pair: the host keeps it to store once the keyring answers.
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kIssuedPairWaitText));
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_FALSE(model.isClaimingPairing.get());
  EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
  EXPECT_TRUE(logs_->contains("secret_store_unanswered operation=token_vault_save"));
  secrets_.release();
  ASSERT_TRUE(pumpUntil([&] { return !queuedSecrets_->isStalled(); }));
  for (const auto& call : secrets_.calls()) EXPECT_NE(call.thread, std::this_thread::get_id());
}

// How the keyring behaves while a registration the service ended is cleared: stopped for `stall`
// (the bus's 25 s call timeout ends a call held longer, failing it), and whether the host is quit
// before it answers again.
struct UnregisterStall {
  const char* name;
  std::chrono::seconds stall;
  bool quitBeforeItAnswers;
};

// Verify that an unregistration the service accepted reads as done while the keyring does not
// answer, and that what it leaves in the keyring is cleared once it answers: no later start
// believes it is registered. The store runs on a thread of its own, held as a stopped bus holds it;
// the main thread on virtual time.
class UnregisterStallTest : public RegistrationTest, public ::testing::WithParamInterface<UnregisterStall> {};

INSTANTIATE_TEST_SUITE_P(Stalls, UnregisterStallTest,
                         ::testing::Values(UnregisterStall{"a 22 s stall: the held delete lands", 22s, false},
                                           UnregisterStall{"a 30 s stall: the bus fails the held call at 25 s", 30s,
                                                           false},
                                           UnregisterStall{"a 30 s stall, the host quit at 28 s", 30s, true}),
                         [](const ::testing::TestParamInfo<UnregisterStall>& info) {
                           return std::string("Stall") + std::to_string(info.param.stall.count()) + "s" +
                                  (info.param.quitBeforeItAnswers ? "ThenQuit" : "");
                         });

TEST_P(UnregisterStallTest, AnUnregistrationTheServiceAcceptedIsDoneWhateverTheKeyringDoes) {
  const UnregisterStall& c = GetParam();
  {
    SCOPED_TRACE(c.name);
    useSecretStoreThread();
    storeRegistration(3600);
    HostAppModel& model = makeModel();
    ASSERT_TRUE(pumpUntil([&] { return model.isPaired.get() && model.phase.get() != Phase::checking; }));
    registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
    const DeviceIdentity::Shared identity = model.identity.get();
    const runtime::Micros began = executor_.nowMicros();
    const auto at = [&](std::chrono::seconds t) {
      executor_.advance(std::chrono::microseconds(began + runtime::toMicros(t) - executor_.nowMicros()));
    };

    secrets_.hold();
    runtime::Task<void> unregistering = registration_->unregisterMac();
    unregistering.start(executor_);
    ASSERT_TRUE(pumpUntil([&] { return secrets_.heldCallCount() == 1; }));
    EXPECT_EQ(requestCount(kLogoutRoute), 1u);
    at(platform::secrets::QueuedSecretStore::kWriteBudget);
    ASSERT_TRUE(pumpUntil([&] { return unregistering.done(); }));
    // Told as done: the service ended the registration.
    EXPECT_FALSE(model.isPaired.get());
    EXPECT_EQ(model.registrationError.get(), std::nullopt);
    EXPECT_EQ(model.pairingError.get(), std::nullopt);
    EXPECT_EQ(model.phase.get(), HostAppPhase::ready);
    EXPECT_FALSE(model.isUpdatingRegistration.get());
    EXPECT_TRUE(model.hasPendingRegistrationClear());

    if (c.stall > 25s) {
      at(25s);
      secrets_.setUnavailable(platform::secrets::kSecretNotAvailable);
      secrets_.release();
      ASSERT_TRUE(pumpUntil([&] { return secrets_.heldCallCount() == 0; }));
      EXPECT_TRUE(vaultPair().has_value()) << "the bus failed the delete";
      // The retry that queued behind the held delete fails too; the host waits out its backoff.
      ASSERT_TRUE(pumpUntil([&] { return logs_->contains("registration_clear_pending retry_in=10s"); }));
    }
    if (c.quitBeforeItAnswers) {
      at(28s);
      destroyModel();
    }
    at(c.stall);
    secrets_.clearUnavailable();
    secrets_.release();
    if (!c.quitBeforeItAnswers) {
      // The running host clears it once it is told that the store may answer (as the desktop host
      // is when its session bus answers again); its store calls are timed on virtual time, which
      // stands still meanwhile.
      model.secretStoreMayAnswer();
      ASSERT_TRUE(pumpUntil([&] { return !model.hasPendingRegistrationClear(); }));
      EXPECT_FALSE(vaultPair().has_value());
      EXPECT_NE(model.identity.get()->deviceID(), identity->deviceID());
      EXPECT_EQ(model.registrationError.get(), std::nullopt);
      destroyModel();
    }

    // A new start on that keyring.
    HostAppModel& next = makeModel();
    ASSERT_TRUE(pumpUntil([&] { return next.phase.get() != Phase::checking && next.identity.get() != nullptr; }));
    EXPECT_FALSE(next.isPaired.get());
    EXPECT_FALSE(vaultPair().has_value());
    EXPECT_NE(next.identity.get()->deviceID(), identity->deviceID());
    EXPECT_FALSE(next.hasPendingRegistrationClear());
  }
}

// Verify that a claim sent before the start-up read the store, while the keyring does not answer,
// names the keyring (not a computer to unlock), and that the text goes once the keyring answers.
TEST_F(RegistrationTest, AClaimBeforeAnUnansweringKeyringWasReadNamesTheKeyringUntilItAnswers) {
  secrets_.setUnavailable(platform::secrets::kSecretNotAvailable);
  HostAppModel& model = makeModel();
  registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
  addPairing(kPairing, "unused", "123456");
  submit("123456");
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kIdentityUnreachableText));
  EXPECT_EQ(requestCount(kCodeRoute), 0u);
  advance(3s);
  EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kIdentityUnreachableText));
  secrets_.clearUnavailable();
  advance(60s);
  EXPECT_FALSE(model.isSecretStoreUnavailable.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  submit("123456");
  EXPECT_TRUE(model.isPaired.get());
}

// Verify that a pair the service issued, which the keyring did not take within the write budget,
// is taken up by the running host once the keyring answers, whether the late save landed or not:
// the running host is then what the next start would be.
class LateSaveTest : public RegistrationTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(LateSaves, LateSaveTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "TheLateSaveLands" : "TheBusFailsTheLateSave");
});

TEST_P(LateSaveTest, AClaimWhoseSaveOutlivedItsBudgetIsTakenUpOnceTheKeyringAnswers) {
  const bool lateSaveLands = GetParam();
  {
    useSecretStoreThread();
    HostAppModel& model = makeModel();
    ASSERT_TRUE(pumpUntil([&] { return model.identity.get() != nullptr && model.phase.get() != Phase::checking; }));
    registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
    addPairing(kPairing, "unused", "123456");

    secrets_.hold();
    model.pairingPayload.set("123456");
    runtime::Task<void> claim = registration_->submitPairingCode();
    claim.start(executor_);
    ASSERT_TRUE(pumpUntil([&] { return secrets_.heldCallCount() == 1; }));
    executor_.advance(platform::secrets::QueuedSecretStore::kWriteBudget);
    executor_.advance(platform::secrets::QueuedSecretStore::kReadBudget);
    ASSERT_TRUE(pumpUntil([&] { return claim.done(); }));
    EXPECT_FALSE(model.isPaired.get());
    EXPECT_EQ(model.pairingError.get(), std::string(HostAppModel::kIssuedPairWaitText));

    if (!lateSaveLands) secrets_.setUnavailable(platform::secrets::kSecretNotAvailable);
    secrets_.release();
    if (!lateSaveLands) {
      ASSERT_TRUE(pumpUntil([&] { return secrets_.heldCallCount() == 0; }));
      secrets_.clearUnavailable();
    }
    // The store's thread reports each answer to the caller's thread once the call has returned,
    // and the first one after a stall is logged: from then on the store holds what the late save
    // did. The issued pair's own retry waits on virtual time, which stands still meanwhile, so
    // the store holds the pair only if that save landed.
    ASSERT_TRUE(pumpUntil([&] { return logs_->contains("secret_store_answered"); }));
    EXPECT_EQ(vaultPair().has_value(), lateSaveLands)
        << (lateSaveLands ? "the late save did not land" : "the late save landed: the bus did not fail it");
    EXPECT_FALSE(model.isPaired.get());
    advance(10s);
    ASSERT_TRUE(pumpUntil([&] { return model.isPaired.get(); }));
    EXPECT_EQ(model.pairingError.get(), std::nullopt);
    EXPECT_TRUE(vaultPair().has_value());
    EXPECT_FALSE(model.authenticationGeneration().isTransitioning());
  }
}

}  // namespace
}  // namespace vesk::host
