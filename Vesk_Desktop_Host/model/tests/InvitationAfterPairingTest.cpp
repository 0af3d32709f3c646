#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/model/HostInvitationTask.h"
#include "Vesk_Desktop_Host/model/HostPresenceListener.h"
#include "Vesk_Desktop_Host/model/HostPresenceRecoveryObserver.h"
#include "Vesk_Desktop_Host/model/HostRegistration.h"
#include "Vesk_Desktop_Host/model/HostSessionCoordinator.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/model/tests/ScriptedSessionDriver.h"
#include "core/session/signaling/ScriptedWebSocketSession.h"
#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakeSystemEventSource.h"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;
using Lifecycle = session::SessionLifecycleAuthority;

const QString kPairing = "7D41A0C2-5B3E-4F96-8C1D-2A9E6B0F3C57";
const char* const kCode = "482913";
const char* const kSessionText = "C5A0E7D2-1B94-4C3F-8E6A-0D2B9F4A7E13";

// The whole host model as the runtime wires it, unpaired at first: the presence listener on a
// scripted WebSocket, the session coordinator on a scripted session, pairing against the fake
// service. Like the runtime once its media session is made, the test starts a readiness run of
// its own as soon as presence first listens after pairing.
class InvitationAfterPairingTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    HostAppModel& model = startModel();
    ASSERT_FALSE(model.isPaired.get());
    ASSERT_EQ(model.phase.get(), HostAppPhase::ready);
    auto monitor = std::make_unique<platform::system::FakeNetworkPathMonitor>();
    recovery_ = HostPresenceRecoveryObserver::make(executor_, center_, std::move(monitor));
    invitations_ = std::make_unique<HostInvitationTask>(executor_);
    listener_ = HostPresenceListener::make(model, executor_, sockets_, recovery_, *invitations_);
    coordinator_ = HostSessionCoordinator::make(model, executor_, driver_, *invitations_,
                                                [this] { return static_cast<double>(unixNow()); });
    registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
    listener_->acceptInvitation = [this](runtime::Uuid id, std::optional<std::string> pad,
                                         std::optional<std::string> purpose, std::optional<std::int64_t> expiresAt) {
      return coordinator_->acceptInvitation(id, std::move(pad), std::move(purpose), expiresAt);
    };
    coordinator_->install();
    listener_->install();
    cloud_.state().addPairing({kPairing, "secret", kCode, unixNow() + 600, false, 0});
    logs_->clear();
  }
  void TearDown() override {
    if (observer_) model_->observation().removeObserver(*observer_);
    recheck_.cancel();
    listener_.reset();
    coordinator_.reset();
    registration_.reset();
    recovery_->stop();
    invitations_.reset();
    ModelFixture::TearDown();
  }

  std::size_t logged(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& text : logs_->texts("Presence")) n += text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  session::ScriptedWebSocketSession sockets_;
  platform::system::FakeSystemEventSource center_;
  std::shared_ptr<HostPresenceRecoveryObserver> recovery_;
  std::unique_ptr<HostInvitationTask> invitations_;
  std::shared_ptr<HostPresenceListener> listener_;
  testing::ScriptedSessionDriver driver_{executor_};
  std::shared_ptr<HostSessionCoordinator> coordinator_;
  std::shared_ptr<HostRegistration> registration_;
  std::optional<ObservationRegistry::ObserverID> observer_;
  TaskHandle recheck_;
};

// Verify that a tablet that asks to connect right after the pairing gets its session: presence
// opened once the pairing's readiness run found the host ready; a second run begins at once (the
// runtime's re-check once its media session exists) and the pairing's last step evaluates
// presence while that run is still checking; the service sends the invitation over the socket it
// sees open. The run must not close that socket: the invitation sent meanwhile reaches the host
// and starts the session.
TEST_F(InvitationAfterPairingTest, AnInvitationDuringTheReadinessRunRightAfterPairingStartsTheSession) {
  HostAppModel& model = *model_;
  observer_ = model.observation().addObserver([this, &model](HostAppProperty property) {
    if (property != HostAppProperty::presenceAuthority || recheck_ || !model.presenceAuthority.get().isListening()) {
      return;
    }
    // The re-check's configuration request waits until the test lets it go: the run stays in
    // flight while the invitation arrives.
    holdNext(testing::kConfigRoute);
    executor_.post([this, &model] { recheck_ = TaskHandle::start(model.runReadinessCheck(), executor_); });
  });

  model.pairingPayload.set(kCode);
  runtime::Task<void> claiming = registration_->submitPairingCode();
  claiming.start(executor_);
  // Not settled: the re-check's request is held.
  ASSERT_TRUE(pumpUntil([&model] { return model.isPaired.get() && !model.isClaimingPairing.get(); }));
  ASSERT_TRUE(pumpUntil([this] { return cloud_.heldCount() == 1; })) << "the re-check asked for the configuration";
  ASSERT_TRUE(recheck_) << "presence listened after the pairing";
  ASSERT_EQ(model.phase.get(), HostAppPhase::checking) << "the re-check is in flight";
  ASSERT_EQ(sockets_.tasks().size(), 1u);
  session::ScriptedWebSocketTask& opened = *sockets_.tasks()[0];
  EXPECT_EQ(logged("presence_start"), 1u);
  EXPECT_EQ(logged("presence_stop"), 0u) << "the pairing's last step, during the run, closed presence";
  EXPECT_FALSE(opened.cancelled());

  opened.deliverText(std::string(R"({"type":"session_invitation","sessionID":")") + kSessionText +
                     R"(","ipadDeviceID":"PAD-7F3A21"})");
  releaseHeld();
  advance(1s);

  ASSERT_EQ(driver_.started.size(), 1u) << "the invitation sent during the run started no session";
  EXPECT_EQ(driver_.started[0].sessionID, *runtime::Uuid::parse(kSessionText));
  EXPECT_EQ(model.activeSessionID.get(), *runtime::Uuid::parse(kSessionText));
  EXPECT_EQ(model.sessionLifecycle.get().phase(), Lifecycle::Phase::starting);
  EXPECT_EQ(model.phase.get(), HostAppPhase::ready) << "the cancelled run left the start shown as checking";
  EXPECT_EQ(logged("presence_invitation_accepted"), 1u);
  EXPECT_EQ(sockets_.tasks().size(), 1u) << "presence was never closed and opened again";
  EXPECT_TRUE(opened.cancelled()) << "the accepted session closes presence";
}

}  // namespace
}  // namespace vesk::host
