#include "Vesk_Desktop_Host/session/fake/FakeSessionCollaborators.h"

#include <utility>

namespace vesk::host {

runtime::Task<void> FakeHold::pass() {
  if (!held_) co_return;
  const auto starter = [this](runtime::Completion<void> done) { waiters_.push_back(done); };
  if (ignoresCancellation_) {
    (void)co_await runtime::awaitCompletionIgnoringCancellation<void>(starter);
  } else {
    (void)co_await runtime::awaitCompletion<void>(starter);
  }
}

void FakeHold::releaseAll() {
  held_ = false;
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) waiter();
}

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
                                  runtime::Uuid sessionID, std::uint32_t, ControlDisplayGeometry) {
  log_->record("receiver.prepare");
  fast_ = std::move(fastChannel);
  reliable_ = std::move(reliableChannel);
  expectedSessionID_ = sessionID;
}

bool FakeControlReceiver::sendReliable(wire::VeskWire_Envelope::OneOf_Payload payload) {
  if (refusesSends) return false;
  sent_.push_back(std::move(payload));
  return true;
}

class FakeCaptureBridge final : public CaptureBridge {
 public:
  explicit FakeCaptureBridge(FakeCaptureBridgeFactory& factory) : factory_(factory) {}
  ~FakeCaptureBridge() override {
    if (running_) --factory_.running_;
  }

  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> start(CaptureDisplay, media::VideoStreamPlan plan) override {
    factory_.log_->record("capture.start");
    co_await factory_.startHold_.pass();
    if (auto failure = std::exchange(factory_.nextFailure_, std::nullopt)) co_return runtime::fail(*failure);
    plan_ = plan;
    running_ = true;
    ++factory_.running_;
    co_return runtime::Result<void, ScreenCaptureFailure>();
  }
  runtime::Task<runtime::Result<void, ScreenCaptureFailure>> restart() override {
    factory_.log_->record("capture.restart");
    ++factory_.restarts_;
    co_await factory_.restartHold_.pass();
    if (!factory_.restartFailures_.empty()) {
      ScreenCaptureFailure failure = std::move(factory_.restartFailures_.front());
      factory_.restartFailures_.pop_front();
      co_return runtime::fail(std::move(failure));
    }
    co_return runtime::Result<void, ScreenCaptureFailure>();
  }
  runtime::Task<void> stop() override {
    factory_.log_->record("capture.stop");
    co_await factory_.stopHold_.pass();
    if (running_) --factory_.running_;
    running_ = false;
    plan_.reset();
  }
  std::optional<media::VideoStreamPlan> currentPlan() const override { return plan_; }

 private:
  FakeCaptureBridgeFactory& factory_;
  std::optional<media::VideoStreamPlan> plan_;
  bool running_ = false;
};

std::unique_ptr<CaptureBridge> FakeCaptureBridgeFactory::makeBridge(std::shared_ptr<platform::webrtc::VideoSource>,
                                                                    std::function<void(ScreenCaptureFailure)> onStopped) {
  ++made_;
  onStopped_ = std::move(onStopped);
  return std::make_unique<FakeCaptureBridge>(*this);
}

DisplaySizingStatus FakeDisplaySizing::restore() {
  log_->record("displaySizing.restore");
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

void FakePathObserver::fire() const {
  if (onChange_) onChange_();
}

runtime::Task<FakeSessionCloud::TURNResult> FakeSessionCloud::requestTURNCredentials(std::optional<runtime::Uuid>) {
  log_->record("cloud.turn");
  ++turnRequests_;
  co_await turnHold_.pass();
  if (!queued_.empty()) {
    TURNResult result = std::move(queued_.front());
    queued_.pop_front();
    co_return result;
  }
  co_return defaultServers();
}

runtime::Result<platform::http::HttpRequest, std::string> FakeSessionCloud::webSocketRequest(
    const std::string& path) const {
  if (failWebSocket_) return runtime::fail(std::string("bad_url"));
  platform::http::HttpRequest request;
  request.url = "ws://127.0.0.1:8443" + path;
  request.headers = {{"authorization", "Bearer test-token"}};
  request.timeout = std::chrono::seconds(20);
  return request;
}

std::vector<platform::webrtc::IceServer> FakeSessionCloud::defaultServers() {
  return {platform::webrtc::IceServer{{"turn:127.0.0.1:3478?transport=udp"}, "user", "secret"}};
}

}  // namespace vesk::host
