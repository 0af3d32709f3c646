/*
 * Drives QueuedScreenCapture over a scripted facility with two hand-run executors, so nothing
 * happens until a test runs one of them. A call made on the capture or its stream reaches the
 * facility when queue_ runs, while advancing caller_ moves the clock that limits the wait. The
 * tests leave one executor idle and run the other to show where calls, answers and the stream's
 * release take place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/runtime/ManualExecutor.h"
#include "platform/capture/QueuedScreenCapture.h"
#include "platform/capture/ScriptedScreenCapture.h"

namespace vesk::platform::capture {
namespace {

using namespace std::chrono_literals;
using Content = runtime::Result<ShareableContent, CaptureError>;

// The caller's thread (`caller`, also the budget's clock) and the queue where the facility is
// reached (`queue`), run apart so that the test sees where each call runs.
class QueuedScreenCaptureTest : public ::testing::Test {
 protected:
  QueuedScreenCaptureTest() {
    // The first display is the one expected as the main display; the second starts at x 1920,
    // where the first ends.
    scripted_->displays = {CaptureDisplay{5, 1920, 1080, 0, 0}, CaptureDisplay{6, 1280, 1024, 1920, 0}};
  }

  std::shared_ptr<ScriptedScreenCapture> scripted_ = std::make_shared<ScriptedScreenCapture>();
  runtime::ManualExecutor caller_;
  runtime::ManualExecutor queue_;
  // Declared last, so it is built after the scripted facility and both executors and destroyed
  // before them. The optional lets a test destroy it early.
  std::optional<QueuedScreenCapture> capture_{std::in_place, scripted_, queue_, caller_, 3000ms};
};

TEST_F(QueuedScreenCaptureTest, VerifyThatTheDisplaysAreReadOnTheQueueAndTheMainOneIsKeptForLater) {
  EXPECT_EQ(capture_->mainDisplayID(), std::nullopt);
  std::optional<Content> content;
  capture_->getShareableContent([&](Content result) { content = std::move(result); });
  caller_.runUntilIdle();
  EXPECT_TRUE(scripted_->calls().empty()) << "the facility was reached on the caller's thread";
  EXPECT_FALSE(content);
  queue_.runUntilIdle();
  ASSERT_TRUE(content && content->ok());
  EXPECT_EQ(content->value().displays.size(), 2u);
  // The call list below still holds one entry, so this answer comes from the earlier reading and
  // not from a second call.
  EXPECT_EQ(capture_->mainDisplayID(), std::optional<CaptureDisplayID>(5));
  EXPECT_EQ(scripted_->calls(), std::vector<std::string>{"getShareableContent"});
}

TEST_F(QueuedScreenCaptureTest, VerifyThatACallTheFacilityDoesNotAnswerInTimeIsCancelledAndItsLateAnswerDropped) {
  // The queue is stuck (a server that does not answer): the budget ends both waits.
  std::optional<Content> content;
  int answers = 0;
  capture_->getShareableContent([&](Content result) {
    ++answers;
    content = std::move(result);
  });
  std::shared_ptr<CaptureStream> stream = capture_->makeStream(CaptureContentFilter{scripted_->displays.front()},
                                                               CaptureStreamConfiguration{1920, 1080, 60, 3}, {});
  ASSERT_TRUE(stream);
  // The outer optional tells whether the callback ran, the inner one whether it reported a
  // failure; a successful start would be an engaged outer value holding nullopt.
  std::optional<std::optional<CaptureError>> started;
  stream->startCapture([&](std::optional<CaptureError> failure) { started = failure; });
  // Both calls were made at time 0 with a 3000 ms budget: at 2999 ms both still wait, and one more
  // millisecond ends both.
  caller_.advance(2999ms);
  EXPECT_FALSE(content);
  EXPECT_FALSE(started);
  caller_.advance(1ms);
  ASSERT_TRUE(content);
  ASSERT_FALSE(content->ok());
  EXPECT_EQ(content->error(), CaptureError::make(CaptureErrorCode::cancelled));
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, CaptureError::make(CaptureErrorCode::cancelled));

  // The server answers at last: nobody hears it twice.
  queue_.runUntilIdle();
  // The counter would show a second answer even if it carried the same error.
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(content->ok());
}

TEST_F(QueuedScreenCaptureTest, VerifyThatStreamCallsRunInOrderOnTheQueueAndTheStreamIsReleasedThere) {
  std::shared_ptr<CaptureStream> stream = capture_->makeStream(CaptureContentFilter{scripted_->displays.front()},
                                                               CaptureStreamConfiguration{1920, 1080, 60, 3}, {});
  ASSERT_TRUE(stream);
  std::vector<std::string> answered;
  stream->startCapture([&](std::optional<CaptureError> f) { answered.push_back(f ? "start failed" : "started"); });
  stream->updateContentFilter(CaptureContentFilter{scripted_->displays.back()},
                              [&](std::optional<CaptureError> f) { answered.push_back(f ? "filter failed" : "filtered"); });
  stream->stopCapture([&](std::optional<CaptureError> f) { answered.push_back(f ? "stop failed" : "stopped"); });
  caller_.runUntilIdle();
  EXPECT_TRUE(answered.empty());
  queue_.runUntilIdle();
  EXPECT_EQ(answered, (std::vector<std::string>{"started", "filtered", "stopped"}));
  // A weak pointer, so that the test itself does not keep the stream alive; the lock below lasts
  // for one statement only.
  const std::weak_ptr<ScriptedCaptureStream> real = scripted_->lastStream();
  EXPECT_EQ(real.lock()->filter().display.displayID, 6u);

  stream.reset();
  capture_.reset();
  scripted_.reset();
  EXPECT_FALSE(real.expired()) << "released on the caller's thread";
  queue_.runUntilIdle();
  EXPECT_TRUE(real.expired());
}

}  // namespace
}  // namespace vesk::platform::capture
