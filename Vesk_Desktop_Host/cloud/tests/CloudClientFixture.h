#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Vesk_Desktop_Host/cloud/VeskAPIClient.h"
#include "core/runtime/PreferencesStore.h"
#include "core/runtime/Task.h"
#include "platform/http/QtHttpClient.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/tests/QtTestSupport.h"
#include "tools/fake-cloud/FakeCloudServer.h"

namespace vesk::host::testing {

inline const runtime::Uuid kDeviceID = *runtime::Uuid::parse("5b1f9c1e-0d55-4c7a-9b0e-3e2f8d6a7c10");
inline const QString kPairingID = "0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36";
inline const session::P256PublicJWK kPublicKey =
    session::P256PublicJWK::make("f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0");

// The client on the Qt event loop, talking to an in-process fake cloud over 127.0.0.1.
class CloudClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::qt::testing::application();
    ASSERT_TRUE(cloud_.listen());
    client_ = makeClient(defaults_);
  }

  std::unique_ptr<VeskAPIClient> makeClient(runtime::PreferencesStore& defaults) {
    return std::make_unique<VeskAPIClient>(*APIBaseURL::parse(cloud_.baseURL().toStdString()), http_, defaults,
                                           executor_);
  }

  // Starts `task` on the loop and runs the loop until it has finished.
  template <class T>
  T run(runtime::Task<T> task) {
    task.start(executor_);
    EXPECT_TRUE(platform::qt::testing::runEventsUntil([&] { return task.done(); }));
    return std::move(task.result());
  }
  template <class T>
  T finish(runtime::Task<T>& task) {
    EXPECT_TRUE(platform::qt::testing::runEventsUntil([&] { return task.done(); }));
    return task.result();
  }
  bool runUntil(const std::function<bool()>& done) { return platform::qt::testing::runEventsUntil(done); }
  // Lets queued work run for a short while.
  void settle(int ms = 50) { platform::qt::testing::runEventsUntil([] { return false; }, ms); }

  // A registered host: the fake knows the device and the returned pair is valid.
  fakecloud::FakeCloudState::TokenPair registerHost() {
    return cloud_.state().issueTokens(QString::fromStdString(kDeviceID.uppercaseString()));
  }

  platform::qt::QtExecutor executor_;
  platform::http::QtHttpClient http_;
  fakecloud::FakeCloudServer cloud_;
  runtime::MemoryPreferencesStore defaults_;
  std::unique_ptr<VeskAPIClient> client_;
};

}  // namespace vesk::host::testing
