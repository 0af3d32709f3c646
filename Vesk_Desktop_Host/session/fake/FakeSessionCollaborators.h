#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/session/CaptureBridge.h"
#include "Vesk_Desktop_Host/session/SessionCloud.h"
#include "Vesk_Desktop_Host/session/SessionControlReceiver.h"
#include "Vesk_Desktop_Host/session/SessionCursorObserver.h"
#include "Vesk_Desktop_Host/session/SessionDisplaySizing.h"
#include "Vesk_Desktop_Host/session/SessionDisplays.h"
#include "Vesk_Desktop_Host/session/SessionPathObserver.h"
#include "Vesk_Desktop_Host/session/SessionWakeObserver.h"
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
  bool ignoresCancellation() const { return ignoresCancellation_; }
  bool held() const { return held_; }
  // Waits while held; a cancelled wait ends early.
  runtime::Task<void> pass();
  void releaseAll();
  // Lets the waiter at `index` (in the order they came) through; the others wait on, and the
  // hold stays as it was for later ones.
  void releaseOne(std::size_t index);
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
               std::uint32_t displayID, media::DisplayGeometry display) override;
  std::optional<wire::VeskCapabilities> negotiatedCapabilities() const override { return capabilities_; }
  // Records the payload; answers false (and records nothing) while `refusesSends` is set.
  bool sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload) override;
  bool sendCursorShape(const input::RemoteCursorSnapshot& snapshot) override {
    cursorShapes.push_back(snapshot);
    return acceptsCursorShapes;
  }

  void setInputActivityHandler(InputActivityHandler handler) override {
    activityHandler_ = std::move(handler);
  }
  // Reports input activity as the receiver would; nothing while no handler is set.
  void reportInputActivity(media::RetinaFlowActivity activity, std::uint64_t monotonicMicros) const {
    if (activityHandler_) activityHandler_(activity, monotonicMicros);
  }
  bool forwardsInputActivity() const { return static_cast<bool>(activityHandler_); }
  // Detail-plane states as sent, each with the viewport epoch of its envelope.
  bool sendDetailPlaneState(const wire::VeskWire_DetailPlaneState& state, std::uint64_t viewportEpoch) override {
    planeStates.emplace_back(state, viewportEpoch);
    return true;
  }
  std::vector<std::pair<wire::VeskWire_DetailPlaneState, std::uint64_t>> planeStates;

  std::vector<input::RemoteCursorSnapshot> cursorShapes;
  bool acceptsCursorShapes = true;
  const ControlReceiverHooks& hooks() const { return hooks_; }
  // What the tablet negotiated; none until the test says so.
  void setNegotiatedCapabilities(std::optional<wire::VeskCapabilities> capabilities) { capabilities_ = capabilities; }
  const std::vector<wire::VeskWire_Envelope::OneOf_Payload>& sentReliable() const { return sent_; }
  bool refusesSends = false;
  void updateDisplay(media::DisplayGeometry display) override;
  // The display frame of the last prepare or update.
  const std::optional<media::DisplayGeometry>& display() const { return display_; }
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
  std::optional<media::DisplayGeometry> display_;
  FakeHold resetHold_;
  std::optional<wire::VeskCapabilities> capabilities_;
  std::vector<wire::VeskWire_Envelope::OneOf_Payload> sent_;
  InputActivityHandler activityHandler_;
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
  // The next start runs with `plan` in place of the plan it was given, as a capture that had to
  // settle on another size would.
  void overrideNextStartPlan(media::VideoStreamPlan plan) { startPlanOverride_ = plan; }
  // The next configuration or content-filter update fails with `failure`.
  void failNextUpdate(ScreenCaptureFailure failure) { nextUpdateFailure_ = std::move(failure); }
  FakeHold& startHold() { return startHold_; }
  FakeHold& updateHold() { return updateHold_; }
  // The luma analysis switch of the last bridge, and its RetinaFlow sample hook.
  bool analysisEnabled() const { return analysisEnabled_; }
  media::FeatureHotPathActivation captureFeatures() const { return captureFeatures_; }
  void submitRetinaFlowSample(const media::RetinaFlowSample& sample) const {
    if (retinaFlowSampleHandler_) retinaFlowSampleHandler_(sample);
  }
  // The plan the last bridge runs with; none before its start and after its stop.
  const std::optional<media::VideoStreamPlan>& runningPlan() const { return runningPlan_; }
  // Where the bridges made from now on let the detail plane take its stills; none by default.
  std::shared_ptr<DetailSnapshotSource> detailSource;
  // The display of the last start or content-filter update.
  const std::optional<SessionDisplay>& lastDisplay() const { return lastDisplay_; }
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
  std::optional<ScreenCaptureFailure> nextUpdateFailure_;
  std::optional<media::VideoStreamPlan> startPlanOverride_;
  std::optional<media::VideoStreamPlan> runningPlan_;
  std::optional<SessionDisplay> lastDisplay_;
  bool analysisEnabled_ = false;
  media::FeatureHotPathActivation captureFeatures_;
  std::function<void(const media::RetinaFlowSample&)> retinaFlowSampleHandler_;
  FakeHold startHold_;
  FakeHold updateHold_;
  FakeHold stopHold_;
  int made_ = 0;
  int running_ = 0;
};

// Display sizing that answers what the test set; `apply` with the switch on moves the display
// to the mode the test named, `restore` (and `apply` off) back to the mode it had before.
class FakeDisplaySizing final : public SessionDisplaySizing {
 public:
  explicit FakeDisplaySizing(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}
  runtime::Task<DisplaySizingStatus> apply(std::uint32_t display, bool enabled, std::int64_t viewportWidth,
                                           std::int64_t viewportHeight, bool preferAspect) override;
  runtime::Task<DisplaySizingStatus> restore() override;
  runtime::Task<std::optional<std::uint32_t>> currentModeID(std::uint32_t display) override;
  // The display's mode as the fake holds it, read at once.
  std::optional<std::uint32_t> mode() const { return mode_; }
  void setRestoreStatus(DisplaySizingStatus status) { status_ = status; }
  // What `apply` with the switch on answers, and the mode it leaves the display in (none: unchanged).
  void setApplyOutcome(DisplaySizingStatus status, std::optional<std::uint32_t> mode) {
    applyStatus_ = status;
    applyMode_ = mode;
  }
  void setCurrentMode(std::optional<std::uint32_t> mode) { mode_ = mode; }
  // Runs when a restore gives the display its earlier mode back (the test lists it anew there).
  std::function<void()> onModeRestored;

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  DisplaySizingStatus status_ = DisplaySizingStatus::off;
  DisplaySizingStatus applyStatus_ = DisplaySizingStatus::matched;
  std::optional<std::uint32_t> applyMode_;
  std::optional<std::uint32_t> mode_ = 1;
  std::optional<std::uint32_t> originalMode_;

  DisplaySizingStatus restoreNow();
};

// Shareable displays the test lists; `refresh` can be held or made to fail.
class FakeSessionDisplays final : public SessionDisplays {
 public:
  explicit FakeSessionDisplays(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}
  runtime::Task<std::optional<SessionDisplay>> refresh(std::uint32_t displayID) override;
  runtime::Task<std::optional<SessionDisplay>> chooseMain() override;
  std::optional<media::DisplayGeometry> bounds(std::uint32_t displayID) override;
  // The display as the next refresh and bounds report it; none: the display has gone.
  void setDisplay(std::optional<SessionDisplay> display) { display_ = display; }
  // The display `chooseMain` answers; none: nothing can be shared.
  void setMainDisplay(std::optional<SessionDisplay> display) { main_ = display; }
  FakeHold& refreshHold() { return refreshHold_; }

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  std::optional<SessionDisplay> display_;
  std::optional<SessionDisplay> main_;
  FakeHold refreshHold_;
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

// Wake events the test fires; `fire` delivers at once, as the real observer would from the event
// loop. Keeps no call-log entries, so that the teardown's recorded order stays the session's.
class FakeWakeObserver final : public SessionWakeObserver {
 public:
  runtime::Result<void, std::string> start(Handler onWake) override;
  void stop() override;
  // False when nobody listens.
  bool fire(const std::string& event) const;
  void failStartWith(std::string description) { startFailure_ = std::move(description); }
  bool observing() const { return static_cast<bool>(onWake_); }
  int startCount() const { return starts_; }

 private:
  Handler onWake_;
  std::optional<std::string> startFailure_;
  int starts_ = 0;
};

class FakeCursorObserver final : public SessionCursorObserver {
 public:
  explicit FakeCursorObserver(std::shared_ptr<platform::webrtc::FakeCallLog> log) : log_(std::move(log)) {}
  void start(Handler handler) override;
  void stop() override;
  bool observing() const { return static_cast<bool>(handler_); }
  // Offers a shape as the observer would; false when not observing or refused.
  bool offer(const input::RemoteCursorSnapshot& snapshot) const { return handler_ && handler_(snapshot); }

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  Handler handler_;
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

  // Answers the queued configuration replies in order, then the default (no feature block).
  using ConfigurationResult = runtime::Result<std::optional<RetinaFusion>, std::string>;
  runtime::Task<ConfigurationResult> requestRuntimeConfiguration() override {
    log_->record("cloud.config");
    ++configurationRequests_;
    if (!queuedConfigurations_.empty()) {
      ConfigurationResult result = std::move(queuedConfigurations_.front());
      queuedConfigurations_.pop_front();
      co_return result;
    }
    co_return std::optional<RetinaFusion>();
  }
  void queueConfiguration(ConfigurationResult result) { queuedConfigurations_.push_back(std::move(result)); }
  int configurationRequests() const { return configurationRequests_; }

  const std::vector<TelemetryEvent>& telemetry() const { return telemetry_; }
  // Queued replies go to the next requests, one each; then every request answers `defaultServers()`.
  void queueTURN(TURNResult result) { queued_.push_back(std::move(result)); }
  void failWebSocketRequests(bool fail) { failWebSocket_ = fail; }
  FakeHold& turnHold() { return turnHold_; }
  int turnRequests() const { return turnRequests_; }
  static std::vector<platform::webrtc::IceServer> defaultServers();

 private:
  std::shared_ptr<platform::webrtc::FakeCallLog> log_;
  std::deque<TURNResult> queued_;
  std::deque<ConfigurationResult> queuedConfigurations_;
  int configurationRequests_ = 0;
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
