/*
 * Runs the tablet's two control channels through successive sessions, from attach to reset.
 * Channel events reach the main thread as posted work, while the fast path's state is changed
 * through synchronous calls on the realtime queue. Reliable envelopes pass through a stream made
 * for each session, and one coroutine handles them in order. A second coroutine polls the host's
 * input mode and reports changes to the tablet. A refused message or a closing channel ends input
 * work and releases held input, and per-session flags keep each of these endings from being
 * announced twice.
 */
#include "Vesk_Desktop_Host/control/HostControlReceiver.h"

#include <utility>

namespace vesk::host {

using platform::webrtc::DataChannel;
using platform::webrtc::DataChannelState;
using namespace std::chrono_literals;

HostControlReceiver::HostControlReceiver(Environment environment)
    : env_(std::move(environment)),
      injector_(env_.injector),
      realtimeInputPath_(
          std::make_shared<RealtimeInputPath>(env_.realtimeQueue, injector_, env_.uptime, env_.localCapabilities)),
      reliableIngress_(std::make_shared<ReliableControlIngress>()),
      realtimeCallbacks_(std::make_shared<CallbackBridge>()),
      inputModes_(env_.inputModeAdapter, env_.main, std::chrono::microseconds(0), 1) {
  realtimeCallbacks_->receiver = this;
  // Binds the executor itself, so the lambdas below capture neither this nor env_. Posted work
  // reaches the receiver through the shared bridge and does nothing once its pointer is null.
  runtime::Executor& main = env_.main;
  std::shared_ptr<CallbackBridge> bridge = realtimeCallbacks_;
  channelObserver_ = std::make_shared<ControlChannelObserver>(
      reliableIngress_, realtimeInputPath_, env_.uptime,
      [&main, bridge](const std::string& label, DataChannelState state) {
        main.post([bridge, label, state] {
          if (bridge->receiver) bridge->receiver->handleChannelState(label, state);
        });
      });
  reliableIngress_->setFailureHandler([&main, bridge](const std::string& reason) {
    main.post([bridge, reason] {
      if (bridge->receiver) bridge->receiver->handleIngressFailure(reason);
    });
  });
  auto path = realtimeInputPath_;
  env_.realtimeQueue.sync([path, &main, bridge] {
    path->setProtocolViolationHandler([&main, bridge] {
      main.post([bridge] {
        if (bridge->receiver) bridge->receiver->handleIngressFailure("incompatible_protocol");
      });
    });
  });
}

// Clears the bridge first, so work already posted to the main executor finds a null receiver when
// it runs later. That check and this write need no lock because both happen on the main thread.
HostControlReceiver::~HostControlReceiver() {
  realtimeCallbacks_->receiver = nullptr;
  for (const auto& weak : {fastChannel_, reliableChannel_}) {
    if (auto channel = weak.lock()) channel->setObserver({}, env_.intake);
  }
  reliableIngress_->finishReliableIngress();
}

void HostControlReceiver::attach(std::shared_ptr<DataChannel> fast, std::shared_ptr<DataChannel> reliable,
                                 wire::UUID sessionID, media::DisplayGeometry bounds, std::uint32_t displayID,
                                 std::int64_t minimumPadBuild) {
  // Values below 1 become 1: 0 and -5 both give 1, while 7 stays 7.
  minimumPadBuild_ = minimumPadBuild < 1 ? 1 : minimumPadBuild;
  highestReliableSequence_ = 0;
  outboundSequence_ = 0;
  viewportGate_.reset(0);
  fastChannel_ = fast;
  reliableChannel_ = reliable;
  spacesDisplayID_ = displayID;
  terminalControlReported_ = false;
  ingressFailureReported_ = false;
  expectedSessionID_ = sessionID;
  latestViewport_.reset();
  receiverVideoLimits_.reset();
  display_ = bounds;
  injector_->resetPointerState();
  auto path = realtimeInputPath_;
  std::weak_ptr<DataChannel> weakFast = fast;
  // The realtime path must know the new session and bounds before the fast channel gets its
  // observer below, otherwise early input would meet the previous session's state. The path holds
  // the channel weakly and does not keep it alive.
  env_.realtimeQueue.sync([path, weakFast, sessionID, bounds] { path->attach(weakFast, sessionID, 0, bounds); });
  channelObserver_->setChannels(fast.get(), reliable.get());
  if (fast) fast->setObserver(channelObserver_, env_.intake);
  if (reliable) reliable->setObserver(channelObserver_, env_.intake);
  startReliableIngress();
  startObservedInputModeTask();
}

// Input stops and session state is cleared before the wait for the video worker, but the input
// modes are reset after it. A new attach therefore belongs after this task has finished, or that
// last step would fall into the new session.
runtime::Task<void> HostControlReceiver::reset() {
  ++receiverGeneration_;
  runtime::Task<void> videoWorker = std::move(videoProfileTask_);
  videoWorker.cancel();
  pendingVideoProfile_.reset();
  lastKeyboardReceiptMicros_ = 0;
  stopInputs();
  for (const auto& weak : {fastChannel_, reliableChannel_}) {
    if (auto channel = weak.lock()) channel->setObserver({}, env_.intake);
  }
  fastChannel_.reset();
  reliableChannel_.reset();
  terminalControlReported_ = false;
  ingressFailureReported_ = false;
  expectedSessionID_.reset();
  negotiatedCapabilities_.reset();
  latestViewport_.reset();
  receiverVideoLimits_.reset();
  // Joins the worker only if it was started and is still running; with no video profile work there
  // is nothing to wait for.
  if (videoWorker.started() && !videoWorker.done()) co_await videoWorker.join();
  inputModes_.resetSession();
}

void HostControlReceiver::startReliableIngress() {
  // A drain left over from a failed session must not release input in the new one.
  drainingAfterFailure_ = false;
  reliableIngress_->finishReliableIngress();
  reliableTask_.cancel();
  reliableTask_ = {};
  auto stream = std::make_shared<ReliableControlStream>();
  reliableIngress_->install(stream);
  reliableTask_ = reliableLoop(stream);
  reliableTask_.start(env_.main);
}

runtime::Task<void> HostControlReceiver::reliableLoop(std::shared_ptr<ReliableControlStream> stream) {
  // One element per child task, so that nothing of an element outlives its own handling.
  for (;;) {
    // The task is made in its own statement: a coroutine called with by-value arguments inside
    // a co_await expression has those arguments destroyed twice by this compiler.
    runtime::Task<bool> step = consumeReliable(stream);
    const bool more = co_await step;
    if (!more) break;
  }
  stream->endConsumer();
  // Envelopes drained after a failure may have pressed keys again. For example, a queued key-down
  // handled after handleIngressFailure released input would stay held without this second release.
  if (drainingAfterFailure_) {
    drainingAfterFailure_ = false;
    injector_->releaseAllInputs();
  }
}

runtime::Task<bool> HostControlReceiver::consumeReliable(std::shared_ptr<ReliableControlStream> stream) {
  // Taking comes before the finished check, so elements queued when the stream was finished are
  // still delivered. With two waiting, two calls handle them and the third returns false.
  std::optional<ReceivedReliableEnvelope> element = stream->tryTake();
  if (!element) {
    if (stream->isFinished()) co_return false;
    auto waiting = runtime::awaitCompletion<ReliableControlStream::Element>(
        [stream](runtime::Completion<ReliableControlStream::Element> done) { stream->next(std::move(done)); });
    auto next = co_await waiting;
    if (!next || !next->value) co_return false;
    element = std::move(next->value);
  }
  runtime::Task<void> handling = handleReliableEnvelope(std::move(element->envelope), element->receivedAtMicros);
  co_await handling;
  // A stop is checked once the element has been handled; returning false then keeps reliableLoop
  // from taking another.
  const std::stop_token token = co_await runtime::currentStopToken();
  co_return !token.stop_requested();
}

void HostControlReceiver::handleIngressFailure(const std::string& reason) {
  // Once per session: the fast path reports again after each reset of its own, and a session
  // that has announced its end does not announce it again.
  if (ingressFailureReported_) return;
  ingressFailureReported_ = true;
  inputModeLog_.error("control_ingress_rejected reason=%{public}s", reason);
  // Sent while the reliable channel is still attached, since onSessionEnd below may lead to a
  // reset that drops it.
  sendSessionEnd(reason);
  // The stream takes nothing more, but the envelopes that were already waiting, all valid and in
  // order, are still handled; the consumer then ends and releases input once more.
  reliableIngress_->finishReliableIngress();
  drainingAfterFailure_ = true;
  releaseRealtimeInput();
  // Then the session ends as when the tablet ends it: a tablet that ignores the end must not keep
  // a live picture with dead input.
  if (expectedSessionID_ && onSessionEnd) onSessionEnd();
}

void HostControlReceiver::stopInputs() {
  env_.spacesMonitor.stop();
  spacesMonitoringStarted_ = false;
  observedModeTask_.cancel();
  observedModeTask_ = {};
  inputModeTask_.cancel();
  inputModeTask_ = {};
  reliableIngress_->finishReliableIngress();
  reliableTask_.cancel();
  reliableTask_ = {};
  releaseRealtimeInput();
}

void HostControlReceiver::releaseRealtimeInput() {
  auto path = realtimeInputPath_;
  // Waits for the realtime queue, so input the path is still injecting lands before the release
  // below and cannot leave something held after it.
  env_.realtimeQueue.sync([path] { path->reset(); });
  injector_->releaseAllInputs();
}

void HostControlReceiver::handleChannelState(const std::string& label, DataChannelState state) {
  const bool control = label == ControlChannelObserver::kFastLabel || label == ControlChannelObserver::kReliableLabel;
  if (label == ControlChannelObserver::kReliableLabel && state == DataChannelState::open) {
    startObservedInputModeTask();
    return;
  }
  if (!control || (state != DataChannelState::closing && state != DataChannelState::closed)) return;
  // Runs for each closing or closed event of either channel, so stopInputs must stand repetition.
  // If the fast channel reports closing, then closed, and the reliable one follows, inputs are
  // stopped four times but the callback runs once, with the fast label.
  stopInputs();
  if (!terminalControlReported_) {
    terminalControlReported_ = true;
    if (onControlTransportTerminal) onControlTransportTerminal(label);
  }
}

void HostControlReceiver::updateDisplay(std::uint32_t displayID) {
  const auto bounds = env_.displays.bounds(displayID);
  // An unknown display leaves the previous bounds in force.
  if (!bounds) return;
  setDisplayBounds(*bounds);
}

void HostControlReceiver::setDisplayBounds(media::DisplayGeometry bounds) {
  // The negated comparison would refuse NaN as well as zero and negative sizes, because NaN > 0 is
  // false.
  if (!(bounds.width > 0) || !(bounds.height > 0)) return;
  display_ = bounds;
  auto path = realtimeInputPath_;
  env_.realtimeQueue.sync([path, bounds] { path->setDisplay(bounds); });
}

void HostControlReceiver::setInputActivityHandler(ActivityHandler handler) {
  auto path = realtimeInputPath_;
  // The path gets its copy before the handler is moved into the member; in the reverse order it
  // would receive a moved-from function.
  env_.realtimeQueue.sync([path, handler] { path->setActivityHandler(handler); });
  onInputActivity = std::move(handler);
}

void HostControlReceiver::startObservedInputModeTask() {
  observedModeTask_.cancel();
  observedModeTask_ = observedInputModeLoop(expectedSessionID_);
  observedModeTask_.start(env_.main);
}

runtime::Task<void> HostControlReceiver::observedInputModeLoop(std::optional<wire::UUID> session) {
  input::InputSourceSnapshot last = input::InputSourceSnapshot::empty();
  for (;;) {
    const input::InputSourceSnapshot snapshot = co_await inputModes_.refreshObserved();
    const std::stop_token token = co_await runtime::currentStopToken();
    // The session may have changed during the refresh, and a snapshot taken for the old one must
    // not go to its successor.
    if (token.stop_requested() || expectedSessionID_ != session) co_return;
    if (snapshot != last) {
      const auto channel = reliableChannel_.lock();
      if (channel && channel->state() == DataChannelState::open) {
        sendObservedInputMode(snapshot);
        // Updated only after a send, so a change seen while the channel is not open is tried again
        // on the next round, about 500 ms later.
        last = snapshot;
      }
    }
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(env_.main, 500ms);
    if (slept == runtime::SleepOutcome::cancelled) co_return;
  }
}

}  // namespace vesk::host
