#include "Vesk_Desktop_Host/capture/ScreenCaptureRTCBridge.h"

#include <cstdlib>
#include <utility>

#include "Vesk_Desktop_Host/capture/CaptureStreamSettings.h"
#include "platform/threads/ThreadSerialQueue.h"

namespace vesk::host {

using platform::capture::CaptureCompletion;
using platform::capture::CaptureContentFilter;
using platform::capture::CaptureDisplay;
using platform::capture::CaptureError;
using platform::capture::CaptureErrorCode;
using platform::capture::CaptureOutputType;
using platform::capture::CaptureStream;
using platform::capture::CaptureStreamConfiguration;
using platform::capture::ShareableContent;

ScreenCaptureRTCBridgeEnvironment ScreenCaptureRTCBridgeEnvironment::standard(runtime::Executor& mainExecutor,
                                                                              platform::capture::ScreenCapture& capture,
                                                                              runtime::Executor& utilityExecutor) {
  ScreenCaptureRTCBridgeEnvironment environment;
  environment.mainExecutor = &mainExecutor;
  environment.capture = &capture;
  environment.utilityExecutor = &utilityExecutor;
  environment.uptimeClock = &runtime::UptimeClock::shared();
  environment.captureQueue = platform::threads::makeSerialQueue("dev.vesk.capture");
  environment.pacerQueue = platform::threads::makeSerialQueue("com.quintarvel907.vesk.capture-delivery-pacer");
  return environment;
}

std::shared_ptr<ScreenCaptureRTCBridge> ScreenCaptureRTCBridge::make(
    std::shared_ptr<platform::webrtc::VideoSource> source, RetinaFlowSampleHandler onRetinaFlowSample,
    CaptureFailureHandler onCaptureFailure, ScreenCaptureRTCBridgeEnvironment environment) {
  runtime::Executor* main = environment.mainExecutor;
  auto* bridge = new ScreenCaptureRTCBridge(std::move(source), std::move(onRetinaFlowSample),
                                            std::move(onCaptureFailure), std::move(environment));
  // A capture or pacer job may hold the last reference for a moment; the bridge owns those
  // queues, so it must never be destroyed on them.
  return std::shared_ptr<ScreenCaptureRTCBridge>(bridge, [main](ScreenCaptureRTCBridge* dying) {
    if (dying->mainThread_.isCurrent()) {
      delete dying;
    } else {
      main->post([dying] { delete dying; });
    }
  });
}

ScreenCaptureRTCBridge::ScreenCaptureRTCBridge(std::shared_ptr<platform::webrtc::VideoSource> source,
                                               RetinaFlowSampleHandler onRetinaFlowSample,
                                               CaptureFailureHandler onCaptureFailure,
                                               ScreenCaptureRTCBridgeEnvironment environment)
    : captureQueue_(std::move(environment.captureQueue)),
      pacerQueue_(std::move(environment.pacerQueue)),
      mainExecutor_(environment.mainExecutor),
      capture_(environment.capture),
      utilityExecutor_(environment.utilityExecutor),
      uptimeClock_(environment.uptimeClock),
      source_(source),
      onRetinaFlowSample_(std::move(onRetinaFlowSample)),
      onCaptureFailure_(std::move(onCaptureFailure)),
      analyzer_(std::move(environment.analyzer)),
      deliveryPacer_(HostCaptureDeliveryPacer<HostCaptureFrame>::make(*pacerQueue_, *uptimeClock_)),
      stillRepeater_(HostCaptureStillRepeater::make(*pacerQueue_, *uptimeClock_)) {
  if (environment.pacingProbes) {
    capturePacingProbe_ = std::make_unique<HostCapturePacingProbe>("raw");
    deliveryPacingProbe_ = std::make_unique<HostCapturePacingProbe>("delivery");
  }
}

ScreenCaptureRTCBridge::~ScreenCaptureRTCBridge() {
  // Nothing of the stream or the pacer may reach a half-destroyed bridge: they hold it weakly,
  // and both are gone before the queues they post to.
  streamGenerationFence_.clear();
  deliveryPacer_->stop();
  stillRepeater_->stop();
  stream_.reset();
  deliveryPacer_.reset();
  stillRepeater_.reset();
}

void ScreenCaptureRTCBridge::setCaptureFeatures(media::FeatureHotPathActivation activation) {
  mainThread_.check();
  bool wasRetaining = false;
  {
    std::lock_guard lock(featureLock_);
    wasRetaining = retainsDetailFrames_;
    samplesRetinaFlowCapture_ = activation.samplesRetinaFlowCapture;
    retainsDetailFrames_ = activation.retainsDetailFrames;
  }
  if (wasRetaining && !activation.retainsDetailFrames) dropDetailFrame();
}

std::optional<DetailUncheckedPixelBuffer> ScreenCaptureRTCBridge::latestDetailBaseFrame() const {
  std::lock_guard lock(detailFrameLock_);
  return latestDetailBaseFrame_;
}

void ScreenCaptureRTCBridge::dropDetailFrame() {
  std::lock_guard lock(detailFrameLock_);
  latestDetailBaseFrame_.reset();
}

void ScreenCaptureRTCBridge::configurePacer(const media::VideoStreamPlan& plan) {
  deliveryPacer_->configure(CaptureStreamSettings::pacesDelivery(plan), plan.maximumFPS,
                            [weak = weak_from_this()](const HostCaptureFrame& frame, std::int64_t deliveredAt) {
                              if (auto self = weak.lock()) {
                                self->deliverFrame(frame.pixelBuffer, frame.sourceTimestampNanoseconds, deliveredAt);
                              }
                            });
}

void ScreenCaptureRTCBridge::beginNewPicture() {
  stillRepeater_->start([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // The source gives its kept picture, which is the last one this bridge delivered.
    if (auto source = self->source_.lock()) source->repeatLastFrame();
  });
  // The session answers a key-frame request on a still screen with the source's kept picture
  // too: one of a former display or size would put that size back on the tablet.
  if (auto source = source_.lock()) source->forgetLastFrame();
}

void ScreenCaptureRTCBridge::adaptSource(const media::VideoStreamPlan& plan) {
  // The stream already scales to the capture size; the source only needs the rate ceiling.
  if (auto source = source_.lock()) {
    source->setMaximumFrameRate(static_cast<int>(CaptureStreamSettings::effectiveCaptureRate(plan)));
  }
}

// Every co_await in this file waits on a named task or awaiter: temporaries inside a co_await
// expression (lambdas, std::function, shared_ptr arguments) are destroyed twice by the compiler
// we build with.
runtime::Task<std::optional<CaptureError>> ScreenCaptureRTCBridge::callStream(std::shared_ptr<CaptureStream> stream,
                                                                              StreamCall call,
                                                                              CaptureStreamConfiguration configuration,
                                                                              CaptureContentFilter filter) {
  using Outcome = std::optional<CaptureError>;
  std::function<void(runtime::Completion<Outcome>)> starter = [&](runtime::Completion<Outcome> done) {
    CaptureCompletion completion = [done](Outcome outcome) { done(std::move(outcome)); };
    switch (call) {
      case StreamCall::start:
        stream->startCapture(std::move(completion));
        break;
      case StreamCall::stop:
        stream->stopCapture(std::move(completion));
        break;
      case StreamCall::updateConfiguration:
        stream->updateConfiguration(configuration, std::move(completion));
        break;
      case StreamCall::updateContentFilter:
        stream->updateContentFilter(filter, std::move(completion));
        break;
    }
  };
  // A stop is collected even while the task is being cancelled, so that teardown never leaves
  // a stream running behind it.
  std::optional<Outcome> outcome;
  if (call == StreamCall::stop) {
    auto awaiter = runtime::awaitCompletionIgnoringCancellation<Outcome>(std::move(starter));
    outcome = co_await awaiter;
  } else {
    auto awaiter = runtime::awaitCompletion<Outcome>(std::move(starter));
    outcome = co_await awaiter;
  }
  // Cancelled, or the facility dropped the completion without calling it.
  if (!outcome) co_return CaptureError::make(CaptureErrorCode::cancelled);
  co_return std::move(*outcome);
}

runtime::Task<runtime::Result<ShareableContent, CaptureError>> ScreenCaptureRTCBridge::fetchShareableContent() {
  using Outcome = runtime::Result<ShareableContent, CaptureError>;
  std::function<void(runtime::Completion<Outcome>)> starter = [this](runtime::Completion<Outcome> done) {
    capture_->getShareableContent([done](Outcome result) { done(std::move(result)); });
  };
  auto awaiter = runtime::awaitCompletion<Outcome>(std::move(starter));
  std::optional<Outcome> outcome = co_await awaiter;
  if (!outcome) co_return runtime::fail(CaptureError::make(CaptureErrorCode::cancelled));
  co_return std::move(*outcome);
}

runtime::Task<ScreenCaptureBridgeResult> ScreenCaptureRTCBridge::start(CaptureDisplay display,
                                                                       media::VideoStreamPlan plan) {
  auto self = shared_from_this();
  mainThread_.check();
  auto configuration = CaptureStreamSettings::streamConfiguration(plan);
  if (!configuration) co_return runtime::fail(ScreenCaptureBridgeFailure(configuration.error()));
  dropDetailFrame();
  auto starting = startStream(display, plan, configuration.value());
  co_return co_await starting;
}

runtime::Task<ScreenCaptureBridgeResult> ScreenCaptureRTCBridge::startStream(CaptureDisplay display,
                                                                             media::VideoStreamPlan plan,
                                                                             CaptureStreamConfiguration configuration) {
  configurePacer(plan);
  beginNewPicture();
  adaptSource(plan);
  std::shared_ptr<CaptureStream> stream =
      capture_->makeStream(CaptureContentFilter{display}, configuration, weak_from_this());
  if (!stream) co_return runtime::fail(ScreenCaptureBridgeFailure(CaptureError::make(CaptureErrorCode::resourceExhausted)));
  streamGenerationFence_.activate(stream->id());
  std::optional<CaptureError> failure = stream->addStreamOutput(weak_from_this(), CaptureOutputType::screen,
                                                                *captureQueue_);
  if (!failure) {
    auto starting = callStream(stream, StreamCall::start, configuration, {});
    failure = co_await starting;
  }
  if (failure) {
    streamGenerationFence_.clearIfActive(stream->id());
    co_return runtime::fail(ScreenCaptureBridgeFailure(*failure));
  }
  stream_ = std::move(stream);
  activeDisplay_ = display;
  currentPlan_ = plan;
  co_return ScreenCaptureBridgeResult::success();
}

runtime::Task<ScreenCaptureBridgeResult> ScreenCaptureRTCBridge::restart() {
  auto self = shared_from_this();
  mainThread_.check();
  if (!activeDisplay_ || !currentPlan_) co_return runtime::fail(ScreenCaptureBridgeFailure(ScreenCaptureBridgeError::notStarted));
  const CaptureDisplay previous = *activeDisplay_;
  const media::VideoStreamPlan plan = *currentPlan_;
  auto fetching = fetchShareableContent();
  auto content = co_await fetching;
  if (!content) co_return runtime::fail(ScreenCaptureBridgeFailure(content.error()));
  std::optional<CaptureDisplay> chosen;
  for (const CaptureDisplay& display : content.value().displays) {
    if (display.displayID == previous.displayID) {
      chosen = display;
      break;
    }
  }
  if (!chosen && !content.value().displays.empty()) chosen = content.value().displays.front();
  if (!chosen) co_return runtime::fail(ScreenCaptureBridgeFailure(ScreenCaptureBridgeError::displayUnavailable));
  // The plan was accepted when it became current; checked again so that nothing is stopped for
  // a configuration the new stream would refuse.
  auto configuration = CaptureStreamSettings::streamConfiguration(plan);
  if (!configuration) co_return runtime::fail(ScreenCaptureBridgeFailure(configuration.error()));

  deliveryPacer_->stop();
  stillRepeater_->stop();
  // Declared outside the `if`: a variable declared in a condition around a co_await is freed
  // twice by some compilers.
  std::shared_ptr<CaptureStream> old = std::exchange(stream_, nullptr);
  if (old) {
    streamGenerationFence_.clearIfActive(old->id());
    // A failure to stop the old stream changes nothing: it is replaced either way.
    auto stopping = callStream(old, StreamCall::stop, {}, {});
    (void)co_await stopping;
  }
  dropDetailFrame();
  auto starting = startStream(*chosen, plan, configuration.value());
  co_return co_await starting;
}

runtime::Task<ScreenCaptureBridgeResult> ScreenCaptureRTCBridge::updateConfiguration(media::VideoStreamPlan plan) {
  auto self = shared_from_this();
  mainThread_.check();
  if (!stream_) co_return runtime::fail(ScreenCaptureBridgeFailure(ScreenCaptureBridgeError::notStarted));
  auto configuration = CaptureStreamSettings::streamConfiguration(plan);
  if (!configuration) co_return runtime::fail(ScreenCaptureBridgeFailure(configuration.error()));
  std::shared_ptr<CaptureStream> stream = stream_;
  const CaptureStreamConfiguration settings = configuration.value();
  // A new frame rate or bit rate leaves the picture as it is: the retained frame still shows the
  // display at this size and stays the detail plane's base until a newer frame replaces it.
  // RetinaFlow changes the rate exactly as the content settles, and a still display may deliver
  // no frame for a long time. A new size makes it useless.
  // The source's kept picture is no better then: nothing is given again until a frame of the new
  // size, whose first frame may reach the source before the stream's update returns.
  const bool newSize = !currentPlan_ || currentPlan_->captureSize != plan.captureSize;
  if (newSize) beginNewPicture();
  auto updating = callStream(stream, StreamCall::updateConfiguration, settings, {});
  std::optional<CaptureError> failure = co_await updating;
  if (failure) co_return runtime::fail(ScreenCaptureBridgeFailure(*failure));
  configurePacer(plan);
  adaptSource(plan);
  if (newSize) dropDetailFrame();
  currentPlan_ = plan;
  co_return ScreenCaptureBridgeResult::success();
}

runtime::Task<ScreenCaptureBridgeResult> ScreenCaptureRTCBridge::updateContentFilter(CaptureDisplay display,
                                                                                     media::VideoStreamPlan plan) {
  auto self = shared_from_this();
  mainThread_.check();
  if (!stream_) co_return runtime::fail(ScreenCaptureBridgeFailure(ScreenCaptureBridgeError::notStarted));
  // Refused before the display changes, so that a bad plan leaves the stream as it was.
  auto configuration = CaptureStreamSettings::streamConfiguration(plan);
  if (!configuration) co_return runtime::fail(ScreenCaptureBridgeFailure(configuration.error()));
  dropDetailFrame();
  // The kept picture shows the former display: not given again once the display changes.
  beginNewPicture();
  std::shared_ptr<CaptureStream> stream = stream_;
  auto updating = callStream(stream, StreamCall::updateContentFilter, {}, CaptureContentFilter{display});
  std::optional<CaptureError> failure = co_await updating;
  if (failure) co_return runtime::fail(ScreenCaptureBridgeFailure(*failure));
  activeDisplay_ = display;
  auto configuring = updateConfiguration(plan);
  co_return co_await configuring;
}

runtime::Task<void> ScreenCaptureRTCBridge::stop() {
  auto self = shared_from_this();
  mainThread_.check();
  if (analyzer_) analyzer_->setEnabled(false);
  deliveryPacer_->stop();
  stillRepeater_->stop();
  streamGenerationFence_.clear();
  std::shared_ptr<CaptureStream> stream = stream_;
  if (stream) {
    auto stopping = callStream(stream, StreamCall::stop, {}, {});
    (void)co_await stopping;
  }
  stream_.reset();
  activeDisplay_.reset();
  currentPlan_.reset();
  dropDetailFrame();
}

}  // namespace vesk::host
