/*
 * Scripted doubles for the collaborators of a session, built so that a test decides when an
 * asynchronous call goes on and what it answers. Held calls follow one path: record the call,
 * suspend in a FakeHold, then change state or answer, so a test can look at the moment in between.
 * Capture bridges write their state into the factory that made them, and the test reads it there
 * even after the bridge has gone. Observers keep the handler from start until stop, and firing
 * them calls it directly. Nothing here takes a lock, so calls, releases and scripting belong on
 * one thread.
 */
#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"

#include <utility>

namespace vesk::host {

// The hold is looked at only on entry, so setHeld(false) lets later calls through but leaves
// present waiters suspended until a release. The outcome of the wait is discarded: a caller that
// must tell cancellation from release has to read its own stop token afterwards. Nothing here
// removes a cancelled waiter, so waiting() counts it until it is released.
runtime::Task<void> FakeHold::pass() {
  if (!held_) co_return;
  const auto starter = [this](runtime::Completion<void> done) { waiters_.push_back(done); };
  if (ignoresCancellation_) {
    (void)co_await runtime::awaitCompletionIgnoringCancellation<void>(starter);
  } else {
    (void)co_await runtime::awaitCompletion<void>(starter);
  }
}

// The hold opens and the list is emptied before any waiter is completed, so code that a waiter
// resumes can call pass() again without being held or disturbing the loop.
void FakeHold::releaseAll() {
  held_ = false;
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) waiter();
}

// An index out of range is ignored. Later waiters move down by one: after releasing 1 out of 0, 1
// and 2, the former 2 is at index 1. The entry is erased before it is completed, so resumed code
// sees the list already updated.
void FakeHold::releaseOne(std::size_t index) {
  if (index >= waiters_.size()) return;
  runtime::Completion<void> waiter = waiters_[index];
  waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(index));
  waiter();
}

// The previous session's ID, capabilities and channels stay visible while the reset is held.
// Hooks, display and sent payloads survive it.
runtime::Task<void> FakeControlReceiver::reset() {
  log_->record("receiver.reset");
  co_await resetHold_.pass();
  expectedSessionID_.reset();
  capabilities_.reset();
  fast_.reset();
  reliable_.reset();
}

void FakeControlReceiver::prepare(std::weak_ptr<platform::webrtc::DataChannel> fastChannel,
                                  std::weak_ptr<platform::webrtc::DataChannel> reliableChannel,
                                  runtime::Uuid sessionID, std::uint32_t, media::DisplayGeometry display) {
  log_->record("receiver.prepare");
  display_ = display;
  fast_ = std::move(fastChannel);
  reliable_ = std::move(reliableChannel);
  expectedSessionID_ = sessionID;
}

bool FakeControlReceiver::sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload) {
  if (refusesSends) return false;
  sent_.push_back(std::move(payload));
  return true;
}

void FakeControlReceiver::updateDisplay(media::DisplayGeometry display) {
  // The casts drop any fraction, so a width of 1366.5 is recorded as 1366.
  log_->record("receiver.updateDisplay " + std::to_string(static_cast<long long>(display.width)) + "x" +
               std::to_string(static_cast<long long>(display.height)));
  display_ = display;
}

// Holds a plain reference to its factory and uses it even in the destructor, so the factory must
// outlive each bridge it makes.
class FakeCaptureBridge final : public CaptureBridge {
 public:
  explicit FakeCaptureBridge(FakeCaptureBridgeFactory& factory) : factory_(factory) {}
  ~FakeCaptureBridge() override {
    // Covers a bridge destroyed without a completed stop; after one, running_ is false and the
    // count is not lowered twice.
    if (running_) --factory_.running_;
  }

  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> start(SessionDisplay display,
                                                                   media::VideoStreamPlan plan) override {
    factory_.log_->record("capture.start");
    factory_.lastDisplay_ = display;
    co_await factory_.startHold_.pass();
    // Read after the hold, so a failure set while the start waits still applies, and taken out, so
    // the following start is unaffected. The display was recorded earlier and therefore shows a
    // failed start too.
    if (auto failure = std::exchange(factory_.nextFailure_, std::nullopt)) co_return runtime::fail(*failure);
    plan_ = std::exchange(factory_.startPlanOverride_, std::nullopt).value_or(plan);
    factory_.runningPlan_ = plan_;
    running_ = true;
    ++factory_.running_;
    co_return runtime::Result<void, ScreenCaptureFailure>();
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restart() override {
    factory_.log_->record("capture.restart");
    ++factory_.restarts_;
    co_await factory_.restartHold_.pass();
    // With two failures queued, the first two restarts fail and the third succeeds. Plan and
    // running state are left alone either way.
    if (!factory_.restartFailures_.empty()) {
      ScreenCaptureFailure failure = std::move(factory_.restartFailures_.front());
      factory_.restartFailures_.pop_front();
      co_return runtime::fail(std::move(failure));
    }
    co_return runtime::Result<void, ScreenCaptureFailure>();
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateConfiguration(media::VideoStreamPlan plan) override {
    factory_.log_->record("capture.updateConfiguration " + describe(plan));
    co_await factory_.updateHold_.pass();
    // Both kinds of update share this one failure and one hold; whichever gets here first uses the
    // failure up, and the old plan stays in force.
    if (auto failure = std::exchange(factory_.nextUpdateFailure_, std::nullopt)) co_return runtime::fail(*failure);
    plan_ = plan;
    factory_.runningPlan_ = plan_;
    co_return runtime::Result<void, ScreenCaptureFailure>();
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> updateContentFilter(SessionDisplay display,
                                                                                 media::VideoStreamPlan plan) override {
    factory_.log_->record("capture.updateContentFilter " + describe(plan));
    co_await factory_.updateHold_.pass();
    if (auto failure = std::exchange(factory_.nextUpdateFailure_, std::nullopt)) co_return runtime::fail(*failure);
    // Unlike in start, the display is recorded only once the update has succeeded.
    factory_.lastDisplay_ = display;
    plan_ = plan;
    factory_.runningPlan_ = plan_;
    co_return runtime::Result<void, ScreenCaptureFailure>();
  }
  runtime::Task<void> stop() override {
    factory_.log_->record("capture.stop");
    co_await factory_.stopHold_.pass();
    // Until the hold lets the stop through, the bridge still counts as running and keeps its plan.
    // A repeated stop does not lower the count again.
    if (running_) --factory_.running_;
    running_ = false;
    plan_.reset();
    factory_.runningPlan_.reset();
  }
  std::optional<media::VideoStreamPlan> currentPlan() const override { return plan_; }
  std::shared_ptr<DetailSnapshotSource> detailSnapshotSource() const override { return factory_.detailSource; }
  void setCaptureFeatures(media::FeatureHotPathActivation activation) override {
    factory_.captureFeatures_ = activation;
  }
  void setRetinaFlowSampleHandler(std::function<void(const media::RetinaFlowSample&)> handler) override {
    factory_.retinaFlowSampleHandler_ = std::move(handler);
  }
  void setRetinaFlowAnalysisEnabled(bool enabled) override {
    factory_.analysisEnabled_ = enabled;
  }

 private:
  static std::string describe(const media::VideoStreamPlan& plan) {
    return std::to_string(plan.captureSize.width) + "x" + std::to_string(plan.captureSize.height);
  }

  FakeCaptureBridgeFactory& factory_;
  std::optional<media::VideoStreamPlan> plan_;
  bool running_ = false;
};

std::unique_ptr<CaptureBridge> FakeCaptureBridgeFactory::makeBridge(std::shared_ptr<platform::webrtc::VideoSource>,
                                                                    std::function<void(ScreenCaptureFailure)> onStopped) {
  ++made_;
  // Replaces the hook of the bridge before, so a reported stream failure reaches only the newest
  // one.
  onStopped_ = std::move(onStopped);
  return std::make_unique<FakeCaptureBridge>(*this);
}

runtime::Task<DisplaySizingStatus> FakeDisplaySizing::apply(std::uint32_t display, bool enabled,
                                                            std::int64_t viewportWidth, std::int64_t viewportHeight,
                                                            bool) {
  log_->record("displaySizing.apply " + std::to_string(display) + " " + (enabled ? "on " : "off ") +
               std::to_string(viewportWidth) + "x" + std::to_string(viewportHeight));
  if (!enabled) co_return restoreNow();
  if (applyMode_ && applyMode_ != mode_) {
    // Only the first move saves the mode to return to: from 1 to 102 and then to 103, the saved
    // mode stays 1, and a restore goes back to 1.
    if (!originalMode_) originalMode_ = mode_;
    mode_ = applyMode_;
  }
  co_return applyStatus_;
}

runtime::Task<std::optional<std::uint32_t>> FakeDisplaySizing::currentModeID(std::uint32_t) { co_return mode_; }

runtime::Task<DisplaySizingStatus> FakeDisplaySizing::restore() { co_return restoreNow(); }

DisplaySizingStatus FakeDisplaySizing::restoreNow() {
  log_->record("displaySizing.restore");
  // A scripted restoreFailed keeps both modes, so a later restore can still succeed. Otherwise the
  // saved mode is cleared before the hook runs, and a restore made from inside the hook finds
  // nothing to put back.
  if (status_ != DisplaySizingStatus::restoreFailed && originalMode_) {
    mode_ = std::exchange(originalMode_, std::nullopt);
    if (onModeRestored) onModeRestored();
  }
  return status_;
}

void FakePathObserver::start(std::function<void()> onChange) {
  log_->record("path.start");
  onChange_ = std::move(onChange);
}

void FakePathObserver::stop() {
  log_->record("path.stop");
  onChange_ = nullptr;
}

void FakeCursorObserver::start(Handler handler) {
  log_->record("cursor.start");
  handler_ = std::move(handler);
}

void FakeCursorObserver::stop() {
  log_->record("cursor.stop");
  handler_ = nullptr;
}

runtime::Result<void, std::string> FakeWakeObserver::start(Handler onWake) {
  ++starts_;
  // The failure is not used up: each later start fails as well, is still counted, and leaves the
  // present handler as it was.
  if (startFailure_) return runtime::fail(*startFailure_);
  onWake_ = std::move(onWake);
  return {};
}

void FakeWakeObserver::stop() { onWake_ = nullptr; }

bool FakeWakeObserver::fire(const std::string& event) const {
  if (!onWake_) return false;
  onWake_(event);
  return true;
}

void FakePathObserver::fire() const {
  if (onChange_) onChange_();
}

// The reply is taken before the wait, so a request that is then cancelled has still used it up,
// and the next request gets the one after it.
runtime::Task<FakeSessionCloud::TURNResult> FakeSessionCloud::requestTURNCredentials(std::optional<runtime::Uuid>) {
  log_->record("cloud.turn");
  ++turnRequests_;
  // Each request gets the reply queued when it was made, whenever that reply is let through.
  TURNResult result = defaultServers();
  if (!queued_.empty()) {
    result = std::move(queued_.front());
    queued_.pop_front();
  }
  co_await turnHold_.pass();
  // A request cut short fails, as the HTTP client's does; one whose reply is let through although
  // its task was cancelled (a hold that ignores cancellation) answers.
  const bool cancelled = (co_await runtime::currentStopToken()).stop_requested();
  if (!turnHold_.ignoresCancellation() && cancelled) {
    co_return runtime::fail(std::string("cancelled"));
  }
  co_return result;
}

runtime::Result<platform::http::HttpRequest, std::string> FakeSessionCloud::webSocketRequest(
    const std::string& path) const {
  if (failWebSocket_) return runtime::fail(std::string("bad_url"));
  platform::http::HttpRequest request;
  // The path is appended as given, so it has to bring its own leading slash.
  request.url = "ws://127.0.0.1:8443" + path;
  request.headers = {{"authorization", "Bearer test-token"}};
  request.timeout = std::chrono::seconds(20);
  return request;
}

std::vector<platform::webrtc::IceServer> FakeSessionCloud::defaultServers() {
  return {platform::webrtc::IceServer{{"turn:127.0.0.1:3478?transport=udp"}, "user", "secret"}};
}

}  // namespace vesk::host

namespace vesk::host {

runtime::Task<std::optional<SessionDisplay>> FakeSessionDisplays::refresh(std::uint32_t displayID) {
  log_->record("displays.refresh " + std::to_string(displayID));
  co_await refreshHold_.pass();
  // Checked after the hold, so a display changed or removed while the refresh waits decides the
  // answer. Another ID than the listed one gives none.
  if (!display_ || display_->displayID != displayID) co_return std::nullopt;
  co_return display_;
}

runtime::Task<std::optional<SessionDisplay>> FakeSessionDisplays::chooseMain() {
  log_->record("displays.chooseMain");
  // Shares the hold with refresh, so releaseAll lets both kinds of call through.
  co_await refreshHold_.pass();
  co_return main_;
}

// Answers at once, unrecorded and regardless of the hold.
std::optional<media::DisplayGeometry> FakeSessionDisplays::bounds(std::uint32_t displayID) {
  if (!display_ || display_->displayID != displayID) return std::nullopt;
  return display_->pointerFrame;
}

}  // namespace vesk::host
