#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"
#include "Vesk_Desktop_Host/session/SessionControlReceiver.h"
#include "Vesk_Desktop_Host/session/SessionDisplaySizing.h"
#include "Vesk_Desktop_Host/session/SessionPathObserver.h"
#include "core/media/live/SystemAudioCapturing.h"
#include "core/runtime/Completion.h"
#include "platform/webrtc/fake/FakeCallLog.h"

// Stand-ins for the session's collaborators: each records its calls in the shared call log (so a
// test sees the order across all of them), answers what the test queued and, when held, waits
// until the test releases it. Main thread.
namespace vesk::host {

// Holds asynchronous operations until the test releases them.
class FakeHold {
 public:
  void setHeld(bool held) { held_ = held; }
  // A held operation that goes on waiting when its task is cancelled, as a stack call does.
  void setIgnoresCancellation(bool ignores) { ignoresCancellation_ = ignores; }
  bool held() const { return held_; }
  // Waits while held; a cancelled wait ends early.
  runtime::Task<void> pass();
  void releaseAll();
  std::size_t waiting() const { return waiters_.size(); }

 private:
  bool held_ = false;
  bool ignoresCancellation_ = false;
  std::vector<runtime::Completion<void>> waiters_;
};

class FakeControlReceiver final : public SessionControlReceiver {
 public:
  explicit FakeControlReceiver(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}

  void setHooks(ControlReceiverHooks hooks) override { hooks_ = std::move(hooks); }
  void setMinimumPadBuild(std::int64_t build) override { minimumPadBuild_ = build; }
  runtime::Task<void> reset() override;
  void releaseAllInputs() override { log_->record("receiver.releaseAllInputs"); }
  void prepare(std::weak_ptr<platform::webrtc::DataChannel> fastChannel,
               std::weak_ptr<platform::webrtc::DataChannel> reliableChannel, runtime::Uuid sessionID,
               std::uint32_t displayID, ControlDisplayGeometry display) override;
  std::optional<wire::VeskCapabilities> negotiatedCapabilities() const override { return capabilities_; }
  // Records the payload; answers false (and records nothing) while `refusesSends` is set.
  bool sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload) override;

  const ControlReceiverHooks& hooks() const { return hooks_; }
  // What the tablet negotiated; none until the test says so.
  void setNegotiatedCapabilities(std::optional<wire::VeskCapabilities> capabilities) { capabilities_ = capabilities; }
  const std::vector<wire::VeskWire_Envelope::OneOf_Payload>& sentReliable() const { return sent_; }
  bool refusesSends = false;
  std::int64_t minimumPadBuild() const { return minimumPadBuild_; }
  std::optional<runtime::Uuid> expectedSessionID() const { return expectedSessionID_; }
  std::shared_ptr<platform::webrtc::DataChannel> reliableChannel() const { return reliable_.lock(); }
  FakeHold& resetHold() { return resetHold_; }

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  ControlReceiverHooks hooks_;
  std::int64_t minimumPadBuild_ = 0;
  std::optional<runtime::Uuid> expectedSessionID_;
  std::weak_ptr<platform::webrtc::DataChannel> fast_;
  std::weak_ptr<platform::webrtc::DataChannel> reliable_;
  FakeHold resetHold_;
  std::optional<wire::VeskCapabilities> capabilities_;
  std::vector<wire::VeskWire_Envelope::OneOf_Payload> sent_;
};

class FakeCaptureBridge;

class FakeCaptureBridgeFactory final : public CaptureBridgeFactory {
 public:
  explicit FakeCaptureBridgeFactory(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}

  std::unique_ptr<CaptureBridge> makeBridge(std::shared_ptr<platform::webrtc::VideoSource> source,
                                            std::function<void(ScreenCaptureFailure)> onStopped) override;

  // The next start fails with `failure`.
  void failNextStart(ScreenCaptureFailure failure) { nextFailure_ = std::move(failure); }
  // Restarts answer these in order, then succeed.
  void queueRestartFailure(ScreenCaptureFailure failure) { restartFailures_.push_back(std::move(failure)); }
  FakeHold& restartHold() { return restartHold_; }
  int restarts() const { return restarts_; }
  // The failure hook of the last bridge made: the capture stream reports it failed.
  void reportStreamFailure(ScreenCaptureFailure failure) const {
    if (onStopped_) onStopped_(std::move(failure));
  }
  FakeHold& startHold() { return startHold_; }
  FakeHold& stopHold() { return stopHold_; }
  int bridgesMade() const { return made_; }
  // Bridges whose capture runs now.
  int running() const { return running_; }

 private:
  friend class FakeCaptureBridge;
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  std::optional<ScreenCaptureFailure> nextFailure_;
  std::deque<ScreenCaptureFailure> restartFailures_;
  std::function<void(ScreenCaptureFailure)> onStopped_;
  FakeHold restartHold_;
  int restarts_ = 0;
  FakeHold startHold_;
  FakeHold stopHold_;
  int made_ = 0;
  int running_ = 0;
};

class FakeDisplaySizing final : public SessionDisplaySizing {
 public:
  explicit FakeDisplaySizing(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}
  DisplaySizingStatus restore() override;
  void setRestoreStatus(DisplaySizingStatus status) { status_ = status; }

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  DisplaySizingStatus status_ = DisplaySizingStatus::off;
};

class FakePathObserver final : public SessionPathObserver {
 public:
  explicit FakePathObserver(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}
  void start(std::function<void()> onChange) override;
  void stop() override;
  // Publishes a settled path change.
  void fire() const;
  bool observing() const { return static_cast<bool>(onChange_); }

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  std::function<void()> onChange_;
};

class FakeSessionCloud final : public SessionCloud {
 public:
  using TURNResult = runtime::Result<std::vector<platform::webrtc::IceServer>, std::string>;

  explicit FakeSessionCloud(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}

  runtime::Task<TURNResult> requestTURNCredentials(std::optional<runtime::Uuid> sessionID) override;
  runtime::Result<platform::http::HttpRequest, std::string> webSocketRequest(const std::string& path) const override;
  runtime::Task<bool> sendTelemetry(TelemetryEvent event) override {
    log_->record("cloud.telemetry " + event.name + " " + event.route);
    telemetry_.push_back(std::move(event));
    co_return true;
  }

  const std::vector<TelemetryEvent>& telemetry() const { return telemetry_; }
  // Queued replies come first; then every request answers `defaultServers()`.
  void queueTURN(TURNResult result) { queued_.push_back(std::move(result)); }
  void failWebSocketRequests(bool fail) { failWebSocket_ = fail; }
  FakeHold& turnHold() { return turnHold_; }
  int turnRequests() const { return turnRequests_; }
  static std::vector<platform::webrtc::IceServer> defaultServers();

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  std::deque<TURNResult> queued_;
  bool failWebSocket_ = false;
  FakeHold turnHold_;
  int turnRequests_ = 0;
  std::vector<TelemetryEvent> telemetry_;
};

// A system-audio capture backend whose start succeeds unless the test says otherwise.
class FakeSystemAudioCapture final : public media::SystemAudioCapturing {
 public:
  bool running() const override { return running_; }
  bool hasReceivedInput() const override { return running_ && received_; }
  bool start() override {
    running_ = startSucceeds_;
    return running_;
  }
  void stop() override { running_ = false; }

  bool startSucceeds_ = true;
  bool received_ = false;

 private:
  bool running_ = false;
};

}  // namespace vesk::host
