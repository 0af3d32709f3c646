#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vesk_Desktop_Host/cloud/APIBaseURL.h"
#include "Vesk_Desktop_Host/cloud/StoredTokens.h"
#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "Vesk_Desktop_Host/model/ScriptedPermissionProbe.h"
#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/http/QtHttpClient.h"
#include "platform/qt/tests/QtTestSupport.h"
#include "core/runtime/ManualSerialQueue.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/QueuedSecretStore.h"
#include "platform/threads/ThreadSerialQueue.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::host::testing {

// Seconds since 1970 when the virtual clock reads zero.
inline constexpr std::int64_t kEpoch = 1'750'000'000;
inline const QString kDeviceID = "5B1F9C1E-0D55-4C7A-9B0E-3E2F8D6A7C10";
inline constexpr std::int64_t kThirtyDays = 30 * 24 * 3600;

inline const char* const kConfigRoute = "GET /v1/config";
inline const char* const kRefreshRoute = "POST /v1/auth/refresh";
inline const char* const kTurnRoute = "POST /v1/turn/credentials";

// The real HTTP session, counting the exchanges in flight so that a test can tell when the
// model has nothing left to wait for but its timers.
class CountingHttpClient final : public platform::http::HttpClient {
 public:
  runtime::Task<platform::http::HttpResult> send(platform::http::HttpRequest request) override {
    // A failure of the transport itself (a proxy in the way), for the next request to a URL that
    // ends in `failingPath`: the fake service on 127.0.0.1 is never behind one.
    if (failure && request.url.ends_with(failingPath)) {
      platform::http::HttpError error = *std::exchange(failure, std::nullopt);
      co_return runtime::fail(std::move(error));
    }
    ++inFlight_;
    struct Done {
      int& count;
      ~Done() { --count; }
    } done{inFlight_};
    runtime::Task<platform::http::HttpResult> sending = inner_.send(std::move(request));
    co_return co_await sending;
  }
  int inFlight() const { return inFlight_; }

  std::optional<platform::http::HttpError> failure;
  std::string failingPath;

 private:
  platform::http::QtHttpClient inner_;
  int inFlight_ = 0;
};

// The model on virtual time, its cloud client talking over 127.0.0.1 to the in-process fake
// service (whose clock follows the virtual one), a memory secret store, a scripted permission
// probe and a log sink. The service's request log and the model's state are the oracles.
class ModelFixture : public ::testing::Test {
 protected:
  using Trigger = HostAppModel::Trigger;
  using Phase = HostAppPhase;

  ModelFixture() : cloud_([this] { return unixNow(); }) {}

  void SetUp() override {
    platform::qt::testing::application();
    ASSERT_TRUE(cloud_.listen());
  }
  void TearDown() override { destroyModel(); }

  void destroyModel() {
    model_.reset();
    // Frees the frames of the tasks the model let go, while the HTTP session still exists.
    executor_.runUntilIdle();
  }

  std::int64_t unixNow() const { return kEpoch + static_cast<std::int64_t>(executor_.nowMicros() / 1'000'000); }

  // Builds the model; its tasks have not run a step yet.
  HostAppModel& makeModel(ScriptedPermissionProbe::MachineState machine = ScriptedPermissionProbe::granted()) {
    if (!queuedSecrets_) {
      queuedSecrets_ = std::make_unique<platform::secrets::QueuedSecretStore>(
          secrets_, std::make_unique<runtime::ManualSerialQueue>(executor_, "secrets"), executor_);
    }
    auto probe = std::make_unique<ScriptedPermissionProbe>(executor_, machine);
    probe_ = probe.get();
    HostAppEnvironment environment{executor_,
                                   http_,
                                   *queuedSecrets_,
                                   defaults_,
                                   std::move(probe),
                                   *APIBaseURL::parse(cloud_.baseURL().toStdString()),
                                   [this] { return unixNow(); },
                                   false,
                                   release_};
    model_ = std::make_unique<HostAppModel>(std::move(environment));
    model_->presenceEvaluationHook = [this](Trigger trigger) { triggers_.push_back(trigger); };
    model_->sessionEndHook = [this](runtime::Uuid id, session::SessionLifecycleAuthority::Token, bool user) {
      endedSessions_.push_back({id, user});
    };
    return *model_;
  }
  // Builds the model and lets start-up finish.
  HostAppModel& startModel(ScriptedPermissionProbe::MachineState machine = ScriptedPermissionProbe::granted()) {
    makeModel(machine);
    settle();
    return *model_;
  }

  // A registration the fake service knows, stored in the vault with expiry times relative to
  // now (the fake's own records keep its default lifetimes).
  StoredTokens storeRegistration(std::int64_t accessValidFor, std::int64_t refreshValidFor = kThirtyDays) {
    const auto issued = cloud_.state().issueTokens(kDeviceID);
    StoredTokens tokens{issued.accessToken.toStdString(), unixNow() + accessValidFor, issued.refreshToken.toStdString(),
                        unixNow() + refreshValidFor};
    putInVault(tokens);
    return tokens;
  }
  // What the model's build may do; the released policy unless a test opens it.
  HostReleasePolicy release_;

  // The device identity a previous run left in the store.
  void storeIdentity() { ASSERT_TRUE(DeviceIdentity::loadOrCreateIdentity(secrets_, DeviceIdentity::kHostAccountPrefix).ok()); }
  void putInVault(const StoredTokens& tokens) { secrets_.put(vaultKey(), tokens.encode().value()); }
  std::optional<StoredTokens> vaultPair() const {
    if (!secrets_.contains(vaultKey())) return std::nullopt;
    return StoredTokens::decode(secrets_.get(vaultKey()));
  }
  static platform::secrets::SecretKey vaultKey() {
    return {std::string(HostAppModel::kTokenVaultService), std::string(HostAppModel::kTokenVaultAccount)};
  }

  std::size_t requestCount(const char* route) const { return cloud_.requests(route).size(); }
  void scriptReply(const char* route, fakecloud::FakeCloudReply reply, bool hold = false) {
    fakecloud::FakeCloudScript::Step step;
    step.reply = std::move(reply);
    step.hold = hold;
    cloud_.script().push(route, step);
  }
  // The next request of `route` is answered by the service as usual, but only on `releaseHeld`.
  void holdNext(const char* route) {
    fakecloud::FakeCloudScript::Step step;
    step.hold = true;
    cloud_.script().push(route, step);
  }
  void releaseHeld() {
    cloud_.releaseHeld();
    settle();
  }

  // Runs the model's ready work and the event loop until nothing is left to do at this virtual
  // instant: no job ready and no HTTP exchange in flight. Bounded by 5 s of real time.
  void settle() {
    QDeadlineTimer deadline(5000);
    for (;;) {
      executor_.runUntilIdle();
      if (http_.inFlight() == 0) return;
      if (deadline.hasExpired()) {
        ADD_FAILURE() << "an HTTP exchange did not finish";
        return;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
  }
  // Runs work and the event loop until `done` holds (5 s of real time at most).
  bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done()) {
      executor_.runUntilIdle();
      if (done()) break;
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
  }
  // Moves virtual time on by `d`, timer by timer, settling after each so that requests the
  // timers start are answered at the instant they were sent.
  void advance(std::chrono::microseconds d) {
    const runtime::Micros target = executor_.nowMicros() + runtime::toMicros(d);
    settle();
    for (;;) {
      runtime::Micros next = 0;
      if (!executor_.nextTimerMicros(next) || next > target) break;
      const runtime::Micros now = executor_.nowMicros();
      executor_.advance(std::chrono::microseconds(next > now ? next - now : 0));
      settle();
    }
    executor_.advance(std::chrono::microseconds(target - executor_.nowMicros()));
    settle();
  }

  // Starts `task` on the executor and settles; the task's handle is returned for inspection.
  template <class T>
  runtime::Task<T> run(runtime::Task<T> task) {
    task.start(executor_);
    settle();
    return task;
  }

  std::size_t count(Trigger trigger) const { return static_cast<std::size_t>(std::count(triggers_.begin(), triggers_.end(), trigger)); }

  struct EndedSession {
    runtime::Uuid id;
    bool userInitiated = false;
  };

  runtime::ManualExecutor executor_;
  CountingHttpClient http_;
  fakecloud::FakeCloudServer cloud_;
  platform::secrets::MemorySecretStore secrets_;
  // The store's queue runs on the model's manual executor (a call is one more step there), or,
  // after `useSecretStoreThread`, on a thread of its own as in the host.
  // Made with the first model (letting one go interrupts the store for good).
  std::unique_ptr<platform::secrets::QueuedSecretStore> queuedSecrets_;
  // Before the model is made.
  void useSecretStoreThread() {
    queuedSecrets_ = std::make_unique<platform::secrets::QueuedSecretStore>(
        secrets_, platform::threads::makeSerialQueue("dev.vesk.secret-store-test"), executor_);
  }
  runtime::MemoryPreferencesStore defaults_;
  std::shared_ptr<runtime::TestLogSink> logs_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scopedSink_{logs_};
  ScriptedPermissionProbe* probe_ = nullptr;
  std::vector<Trigger> triggers_;
  std::vector<EndedSession> endedSessions_;
  std::unique_ptr<HostAppModel> model_;
};

}  // namespace vesk::host::testing
