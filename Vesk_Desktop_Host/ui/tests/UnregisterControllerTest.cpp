#include <gtest/gtest.h>

#include <memory>

#include "Vesk_Desktop_Host/model/HostRegistration.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/ui/UnregisterController.h"

namespace vesk::host::ui {
namespace {

const char* const kLogoutRoute = "POST /v1/auth/logout";

class UnregisterControllerTest : public host::testing::ModelFixture {
 protected:
  HostAppModel& build() {
    storeRegistration(3600);
    HostAppModel& model = startModel();
    registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
    controller_ = std::make_unique<UnregisterController>(executor_, [this] { return registration_->unregisterMac(); });
    return model;
  }
  void TearDown() override {
    controller_.reset();
    registration_.reset();
    ModelFixture::TearDown();
  }

  std::shared_ptr<HostRegistration> registration_;
  std::unique_ptr<UnregisterController> controller_;
};

// Verify that a second unregister, asked for before the first has begun or while it waits for the
// service, is refused and says so, that the first runs to its end with one logout, and that a
// finished one no longer stands in the way.
TEST_F(UnregisterControllerTest, AnUnregisterAskedForWhileOneRunsIsRefused) {
  HostAppModel& model = build();
  ASSERT_TRUE(model.isPaired.get());
  holdNext(kLogoutRoute);
  EXPECT_TRUE(controller_->start());
  EXPECT_FALSE(controller_->start()) << "before its first step has marked the model busy";
  ASSERT_TRUE(pumpUntil([&] { return cloud_.heldCount() == 1; }));
  ASSERT_TRUE(model.isUpdatingRegistration.get());
  EXPECT_FALSE(controller_->start()) << "while it waits for the service";
  EXPECT_TRUE(controller_->isRunning());
  releaseHeld();
  settle();
  EXPECT_FALSE(controller_->isRunning());
  EXPECT_EQ(requestCount(kLogoutRoute), 1u);
  EXPECT_FALSE(model.isPaired.get());
  EXPECT_FALSE(model.isUpdatingRegistration.get());

  EXPECT_TRUE(controller_->start()) << "a finished one is replaced";
  settle();
  EXPECT_FALSE(controller_->isRunning());
  EXPECT_EQ(requestCount(kLogoutRoute), 1u) << "an unpaired host has nothing to unregister";
}

}  // namespace
}  // namespace vesk::host::ui
