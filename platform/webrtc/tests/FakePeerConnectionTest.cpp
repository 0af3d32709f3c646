#include <gtest/gtest.h>

#include <thread>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"
#include "platform/webrtc/AsyncOperations.h"
#include "platform/webrtc/fake/FakePeerConnectionFactory.h"

namespace vesk::platform::webrtc {
namespace {

using runtime::ManualExecutor;
using runtime::Result;
using runtime::Task;
using VoidResult = Result<void, WebRTCError>;

class RecordingObserver : public PeerConnectionObserver {
 public:
  void onConnectionChange(PeerConnectionID id, PeerConnectionState state) override {
    states.emplace_back(id, state);
    threads.push_back(std::this_thread::get_id());
  }
  void onIceCandidate(PeerConnectionID id, const IceCandidate& candidate) override {
    candidates.emplace_back(id, candidate);
  }
  std::vector<std::pair<PeerConnectionID, PeerConnectionState>> states;
  std::vector<std::pair<PeerConnectionID, IceCandidate>> candidates;
  // Filled by connection changes only, in step with `states`: threads[i] is the thread that
  // delivered states[i]. Candidates add nothing here, so the indexes stay matched.
  std::vector<std::thread::id> threads;
};

class FakePeerConnectionTest : public ::testing::Test {
 protected:
  // Goes through the public factory call and then fetches the concrete fake, which has the
  // scripting methods. `made` ends with this function, so the caller's pointer is what keeps the
  // connection alive. The check is EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  std::shared_ptr<FakePeerConnection> makeConnection() {
    auto made = factory.createPeerConnection(PeerConnectionConfiguration{}, observer);
    EXPECT_TRUE(made.ok());
    return factory.lastPeerConnection();
  }

  // Must stay declared before `factory`, which is handed the executor when it is constructed.
  // Members are built in declaration order and destroyed in reverse, so the executor also outlives
  // the factory.
  ManualExecutor executor;
  FakePeerConnectionFactory factory{executor};
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(FakePeerConnectionTest, VerifyThatEventsRaisedOnAnotherThreadArriveOnTheExecutorWithTheirConnection) {
  auto first = makeConnection();
  auto second = makeConnection();
  std::thread stack([&] {
    first->raiseConnectionChange(PeerConnectionState::connected);
    second->raiseIceCandidate(IceCandidate{"0", 0, "candidate:1 1 udp 1 127.0.0.1 5000 typ host"});
  });
  // Joining first makes the next check meaningful: both events have certainly been raised, so an
  // empty list means they are queued and not merely late.
  stack.join();
  EXPECT_TRUE(observer->states.empty()) << "nothing is delivered inline";
  executor.runUntilIdle();
  ASSERT_EQ(observer->states.size(), 1u);
  EXPECT_EQ(observer->states[0].first, first->id());
  // The test thread runs the executor, so its id is expected here and not that of the `stack`
  // thread.
  EXPECT_EQ(observer->threads[0], std::this_thread::get_id());
  ASSERT_EQ(observer->candidates.size(), 1u);
  EXPECT_EQ(observer->candidates[0].first, second->id());
  EXPECT_NE(first->id(), second->id());
}

TEST_F(FakePeerConnectionTest, VerifyThatEventsForAGoneObserverAreDropped) {
  auto connection = makeConnection();
  connection->raiseConnectionChange(PeerConnectionState::failed);
  // Drops the test's only strong reference while the event is still queued. The queued task still
  // runs, which is the count of 1 below, but finds nobody to call. The connection's own state
  // changes to failed regardless of who is listening.
  observer.reset();
  EXPECT_EQ(executor.runUntilIdle(), 1u);
  EXPECT_EQ(connection->connectionState(), PeerConnectionState::failed);
}

TEST_F(FakePeerConnectionTest, VerifyThatCompletionsRunOnceOnTheExecutorInOrderOfScript) {
  auto connection = makeConnection();
  // With automatic completion off, an operation finishes only from a queued result or an explicit
  // complete call. Here the remote description has a queued failure and finishes on the first run,
  // while the local one has none and stays as the single waiting operation.
  connection->setAutoComplete(false);
  const WebRTCError rejected{WebRTCErrorType::invalidParameter, "Failed to set remote answer sdp"};
  connection->queueSetRemoteDescriptionResult(runtime::fail(rejected));
  std::vector<std::string> seen;
  connection->setRemoteDescription({SdpType::answer, "x"}, [&](VoidResult r) {
    seen.push_back(r.ok() ? "ok" : r.error().message);
  });
  connection->setLocalDescription({SdpType::offer, "y"}, [&](VoidResult r) { seen.push_back(r.ok() ? "local ok" : "local failed"); });
  executor.runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::string>{"Failed to set remote answer sdp"});
  EXPECT_EQ(connection->waitingOperations(), 1u);

  // Completing from another thread only queues the callback, so "local ok" appears after the next
  // executor run. The call returns true when an operation was waiting; the second call finds none
  // and returns false.
  std::thread stack([&] { EXPECT_TRUE(connection->completeSetLocalDescription(VoidResult())); });
  stack.join();
  EXPECT_FALSE(connection->completeSetLocalDescription(VoidResult())) << "nothing else waits";
  executor.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"Failed to set remote answer sdp", "local ok"}));
}

TEST_F(FakePeerConnectionTest, VerifyThatAnOperationLeftWaitingIsAnsweredWhenTheConnectionGoes) {
  auto connection = makeConnection();
  connection->setAutoComplete(false);
  // The optional tells a callback that never ran (empty) from one that ran with a failure (a value
  // that is not ok).
  std::optional<VoidResult> result;
  connection->addIceCandidate(IceCandidate{}, [&](VoidResult r) { result = r; });
  // Releases the last strong reference while the candidate is still unanswered. The waiting
  // callback must then be given an error instead of being lost, or a caller would wait for ever.
  connection.reset();
  factory.peerConnections();  // the factory holds connections weakly
  executor.runUntilIdle();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->ok());
}

TEST_F(FakePeerConnectionTest, VerifyThatInjectedFailuresAreReported) {
  auto connection = makeConnection();
  const WebRTCError refused{WebRTCErrorType::invalidState, "refused"};
  // This failure is tied to a label: "control-fast" is still created below, while
  // "control-reliable" gets exactly this error back.
  connection->failDataChannel("control-reliable", refused);
  connection->failAddTransceiver(refused);
  connection->failSetConfiguration(refused);

  DataChannelInit unordered;
  unordered.ordered = false;
  unordered.maxRetransmits = 0;
  EXPECT_TRUE(connection->createDataChannel("control-fast", unordered).ok());
  auto reliable = connection->createDataChannel("control-reliable", DataChannelInit{});
  ASSERT_FALSE(reliable.ok());
  EXPECT_EQ(reliable.error(), refused);
  auto audio = factory.createAudioTrack("vesk-system-audio", {});
  EXPECT_FALSE(connection->addTransceiver(audio, TransceiverInit{TransceiverDirection::sendOnly, {"vesk"}}).ok());
  EXPECT_FALSE(connection->setConfiguration(PeerConnectionConfiguration{}).ok());

  factory.failNextPeerConnection(refused);
  EXPECT_FALSE(factory.createPeerConnection({}, observer).ok());
  EXPECT_TRUE(factory.createPeerConnection({}, observer).ok()) << "only the next one fails";

  auto fast = connection->dataChannel("control-fast");
  ASSERT_TRUE(fast);
  EXPECT_FALSE(fast->ordered());
  EXPECT_EQ(fast->maxRetransmits(), 0);
  // Two entries for one success and one refusal: attempts are logged even when they fail.
  EXPECT_EQ(factory.log()->entriesStartingWith("createDataChannel").size(), 2u);
}

TEST_F(FakePeerConnectionTest, VerifyThatASenderKeepsItsEncodingCountAndRecordsWrites) {
  auto connection = makeConnection();
  auto track = factory.createVideoTrack("vesk-screen", factory.createVideoSource(false));
  auto sender = connection->addTrack(track, {"vesk"});
  ASSERT_TRUE(sender.ok());
  RtpParameters parameters = (*sender)->parameters();
  ASSERT_EQ(parameters.encodings.size(), 1u);
  parameters.encodings[0].maxBitrateBps = 8'000'000;
  parameters.degradationPreference = DegradationPreference::maintainFramerate;
  EXPECT_TRUE((*sender)->setParameters(parameters).ok());
  // The sender was created with one encoding, so offering two is refused. The refused write is not
  // recorded either, which is why `parameterWrites` holds just the first one.
  parameters.encodings.emplace_back();
  EXPECT_FALSE((*sender)->setParameters(parameters).ok());
  auto fake = connection->fakeTransceivers().at(0)->fakeSender();
  ASSERT_EQ(fake->parameterWrites().size(), 1u);
  EXPECT_EQ(fake->parameterWrites()[0].encodings[0].maxBitrateBps, 8'000'000);
}

TEST_F(FakePeerConnectionTest, VerifyThatDataChannelEventsGoToTheChosenExecutor) {
  struct ChannelObserver : DataChannelObserver {
    void onMessage(DataChannelID id, const DataChannelMessage& m) override { messages.emplace_back(id, m); }
    std::vector<std::pair<DataChannelID, DataChannelMessage>> messages;
  };
  auto connection = makeConnection();
  ASSERT_TRUE(connection->createDataChannel("control-reliable", {}).ok());
  auto channel = connection->dataChannel("control-reliable");
  // A second executor, separate from the fixture's. Running the fixture's executor must deliver
  // nothing, which shows the message was queued on the one given to `setObserver`.
  ManualExecutor realtime;
  auto channelObserver = std::make_shared<ChannelObserver>();
  channel->setObserver(channelObserver, realtime);
  channel->receive(DataChannelMessage{{1, 2, 3}, true});
  executor.runUntilIdle();
  EXPECT_TRUE(channelObserver->messages.empty());
  realtime.runUntilIdle();
  ASSERT_EQ(channelObserver->messages.size(), 1u);
  EXPECT_EQ(channelObserver->messages[0].first, channel->channelID());

  const std::uint8_t bytes[] = {9};
  EXPECT_FALSE(channel->send(bytes)) << "not open yet";
  channel->setState(DataChannelState::open);
  EXPECT_TRUE(channel->send(bytes));
  // One message and not two: the send refused before the channel opened left no record.
  EXPECT_EQ(channel->sentMessages().size(), 1u);
}

// The awaitable operations: the task continues on its executor, errors arrive unchanged, and
// cancelling the task does not end the wait.
Task<VoidResult> setLocalThenReport(std::shared_ptr<PeerConnection> connection, std::thread::id* resumedOn) {
  // `connection` is taken by value, so the coroutine frame keeps it alive across the wait.
  // `resumedOn` is a plain pointer written after resumption, so what it points to must outlive the
  // task.
  SessionDescription offer{SdpType::offer, "v=0"};
  VoidResult result = co_await setLocalDescription(connection, offer);
  *resumedOn = std::this_thread::get_id();
  co_return result;
}

TEST_F(FakePeerConnectionTest, VerifyThatAwaitingAStackCompletedOnAnotherThreadContinuesOnTheExecutor) {
  auto connection = makeConnection();
  connection->setAutoComplete(false);
  std::thread::id resumedOn;
  auto task = setLocalThenReport(connection, &resumedOn).start(executor);
  // Runs the task up to its `co_await`. Without this run no operation would be waiting for the
  // other thread to complete.
  executor.runUntilIdle();
  ASSERT_EQ(connection->waitingOperations(), 1u);
  const WebRTCError stackError{WebRTCErrorType::syntaxError, "SessionDescription is NULL."};
  std::thread stack([&] { connection->completeSetLocalDescription(runtime::fail(stackError)); });
  stack.join();
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
  ASSERT_FALSE(task.result().ok());
  EXPECT_EQ(task.result().error(), stackError);
}

TEST_F(FakePeerConnectionTest, VerifyThatCancellingTheTaskDoesNotInterruptTheWait) {
  auto connection = makeConnection();
  connection->setAutoComplete(false);
  std::thread::id resumedOn;
  auto task = setLocalThenReport(connection, &resumedOn).start(executor);
  executor.runUntilIdle();
  // Cancelling leaves the task suspended until the operation is answered, and the answer still
  // comes through as an ordinary success.
  task.cancel();
  executor.runUntilIdle();
  EXPECT_FALSE(task.done()) << "still waiting for the stack";
  connection->completeSetLocalDescription(VoidResult());
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_TRUE(task.result().ok());
}

Task<std::string> offerAndCandidate(std::shared_ptr<PeerConnection> connection) {
  auto offer = co_await createOffer(connection);
  if (!offer.ok()) co_return "offer failed";
  // A braced temporary inside a co_await expression is destroyed twice by GCC 12: name it.
  IceCandidate candidate{"0", 0, "candidate:x"};
  auto added = co_await add(connection, candidate);
  auto report = co_await statisticsReport(connection);
  // Joins the three outcomes into one string so a single comparison covers them. The first three
  // characters of the offer, a refused candidate and a timestamp of 42 give "v=0 refused 42"; the
  // cast prints the timestamp as a whole number.
  co_return offer->sdp.substr(0, 3) + (added.ok() ? " added" : " refused") + " " +
      std::to_string(static_cast<long>(report.timestampMicroseconds));
}

TEST_F(FakePeerConnectionTest, VerifyThatAwaitableOperationsUseQueuedResults) {
  auto connection = makeConnection();
  connection->queueAddIceCandidateResult(runtime::fail(WebRTCError{WebRTCErrorType::invalidParameter, "bad"}));
  connection->queueStatsReport(StatsReport{42, {}});
  auto task = offerAndCandidate(connection).start(executor);
  executor.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), "v=0 refused 42");
  // The log holds the factory's call as well as the connection's, in order, so this also proves
  // that each awaited operation started after the one before it.
  EXPECT_EQ(connection->log()->entries(),
            (std::vector<std::string>{"createPeerConnection", "createOffer", "addIceCandidate 0", "getStats"}));
}

class FrameRecorder final : public RemoteVideoObserver {
 public:
  void onFrame(PeerConnectionID, const ReceivedVideoFrame& frame) override { frames.push_back(frame); }
  std::vector<ReceivedVideoFrame> frames;
};

TEST_F(FakePeerConnectionTest, VerifyThatDecodedPixelsReachOnlyAnObserverRegisteredWithThem) {
  auto connection = makeConnection();
  auto recorder = std::make_shared<FrameRecorder>();
  auto picture = std::make_shared<I420Picture>();
  picture->width = 2;
  picture->height = 2;
  picture->y = {1, 2, 3, 4};
  picture->u = {5};
  picture->v = {6};
  ReceivedVideoFrame frame;
  frame.width = 2;
  frame.height = 2;
  frame.pixels = picture;

  // The three frames are raised under different options but delivered together at the end. The
  // second keeps its pixels although the options in force at delivery exclude them, so the choice
  // is made when a frame is raised.
  connection->setRemoteVideoObserver(recorder);
  EXPECT_FALSE(connection->remoteVideoObserverOptions().withPixels) << "pixels are opt-in";
  connection->raiseRemoteVideoFrame(frame);
  RemoteVideoObserverOptions withPixels;
  withPixels.withPixels = true;
  connection->setRemoteVideoObserver(recorder, withPixels);
  connection->raiseRemoteVideoFrame(frame);
  connection->setRemoteVideoObserver(recorder, RemoteVideoObserverOptions{});
  connection->raiseRemoteVideoFrame(frame);
  executor.runUntilIdle();

  ASSERT_EQ(recorder->frames.size(), 3u);
  EXPECT_EQ(recorder->frames[0].pixels, nullptr);
  EXPECT_EQ(recorder->frames[0].width, 2);
  // Compares pointers: the observer receives the very picture that was raised, not a copy.
  EXPECT_EQ(recorder->frames[1].pixels, picture);
  EXPECT_EQ(recorder->frames[2].pixels, nullptr) << "registering again replaces the options";
}

TEST_F(FakePeerConnectionTest, VerifyThatAVideoSourceTakesEachFormatOnlyWithThePlanesItUses) {
  const std::uint8_t plane[16] = {};
  struct Case {
    const char* name;
    VideoPixelFormat format;
    int width;
    int height;
    int planesGiven;  // planes 0 .. planesGiven-1 are set
    bool taken;
  };
  // Each refused case breaks one condition. The two with a bad size still have both NV12 planes,
  // so the size alone must cause the refusal.
  const Case cases[] = {
      {"bgra", VideoPixelFormat::bgra, 2, 2, 1, true},
      {"i420", VideoPixelFormat::i420, 2, 2, 3, true},
      {"i420 without V", VideoPixelFormat::i420, 2, 2, 2, false},
      {"nv12", VideoPixelFormat::nv12, 2, 2, 2, true},
      {"nv12 without UV", VideoPixelFormat::nv12, 2, 2, 1, false},
      {"nv12 empty", VideoPixelFormat::nv12, 0, 2, 2, false},
      {"nv12 negative", VideoPixelFormat::nv12, 2, -2, 2, false},
      {"no planes", VideoPixelFormat::bgra, 2, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFrameView view;
    view.format = c.format;
    view.width = c.width;
    view.height = c.height;
    for (int p = 0; p < c.planesGiven; ++p) {
      view.planes[p] = plane;
      view.strides[p] = 4;
    }
    EXPECT_EQ(isPushableVideoFrame(view), c.taken);
    // A new source for each case, so the count is 0 or 1 and a refused frame leaves the last
    // format empty rather than showing an earlier case's.
    FakeVideoSource source(true);
    source.pushFrame(view);
    EXPECT_EQ(source.framesPushed(), c.taken ? 1u : 0u);
    EXPECT_EQ(source.lastFrameFormat(), c.taken ? std::optional<VideoPixelFormat>(c.format) : std::nullopt);
  }
}

}  // namespace
}  // namespace vesk::platform::webrtc
