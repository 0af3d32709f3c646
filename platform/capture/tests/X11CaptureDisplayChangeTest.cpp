#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "core/runtime/ManualExecutor.h"
#include "platform/capture/X11ScreenCapture.h"
#include "platform/capture/tests/CaptureStreamRecorders.h"
#include "platform/x11/tests/XvfbProcess.h"

namespace vesk::platform::capture {
namespace {

using namespace std::chrono_literals;
using x11::testing::XvfbProcess;

using testing::CollectingOutput;
using testing::RecordingDelegate;

// Each test runs its own server, which it resizes or kills, so it never disturbs the shared one.
class X11CaptureDisplayChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not available";
    auto created = X11ScreenCapture::create(server_->name());
    ASSERT_TRUE(created.ok());
    capture_ = std::move(created.value());
  }
  void TearDown() override { stream_.reset(); }

  runtime::Result<ShareableContent, CaptureError> content() {
    std::optional<runtime::Result<ShareableContent, CaptureError>> result;
    capture_->getShareableContent([&](runtime::Result<ShareableContent, CaptureError> r) { result = std::move(r); });
    return std::move(*result);
  }

  void startStream(const CaptureDisplay& display) {
    output_ = std::make_shared<CollectingOutput>();
    delegate_ = std::make_shared<RecordingDelegate>();
    stream_ = capture_->makeStream(CaptureContentFilter{display}, CaptureStreamConfiguration{640, 360, 30, 3}, delegate_);
    ASSERT_FALSE(stream_->addStreamOutput(output_, CaptureOutputType::screen, executor_));
    std::optional<CaptureError> failure = CaptureError{};
    stream_->startCapture([&](std::optional<CaptureError> f) { failure = f; });
    ASSERT_FALSE(failure.has_value());
  }

  bool waitForFrame() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor_.runUntilIdle();
      for (const CaptureSample& sample : output_->samples) {
        if (sample.imageBuffer) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::optional<CaptureError> waitForStop() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto error = delegate_->first()) return error;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  std::optional<XvfbProcess> server_;
  std::unique_ptr<X11ScreenCapture> capture_;
  runtime::ManualExecutor executor_;
  std::shared_ptr<CollectingOutput> output_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<CaptureStream> stream_;
};

TEST_F(X11CaptureDisplayChangeTest, VerifyThatAResizedDisplayStopsTheStreamAndANewStreamCapturesTheNewSize) {
  const auto before = content();
  ASSERT_TRUE(before.ok());
  const CaptureDisplay display = before.value().displays.front();
  EXPECT_EQ(display.width, 1280);
  startStream(display);
  ASSERT_TRUE(waitForFrame());
  EXPECT_FALSE(delegate_->first());

  const std::string command = "DISPLAY=" + server_->name() +
                              " sh -c 'xrandr --newmode 800x600_t 29.50 800 824 896 992 600 603 607 624 &&"
                              " xrandr --addmode screen 800x600_t && xrandr --output screen --mode 800x600_t'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "the server cannot change its mode";

  const auto stopped = waitForStop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, CaptureError::make(CaptureErrorCode::displayChanged));

  const auto after = content();
  ASSERT_TRUE(after.ok());
  const CaptureDisplay resized = after.value().displays.front();
  EXPECT_EQ(resized.displayID, display.displayID);
  EXPECT_EQ(resized.width, 800);
  EXPECT_EQ(resized.height, 600);
  startStream(resized);
  EXPECT_TRUE(waitForFrame());
  EXPECT_FALSE(delegate_->first());
}

// Verify that a stream given the display as it was read before a resize (the resize landed
// between the consumer's reading and the start) stops with `displayChanged` before any frame,
// instead of quietly capturing the new size that its consumer never planned for; the display as
// it is now runs.
TEST_F(X11CaptureDisplayChangeTest, VerifyThatAStreamStartedForADisplayThatChangedSinceItWasReadReportsTheChange) {
  const auto before = content();
  ASSERT_TRUE(before.ok());
  const CaptureDisplay stale = before.value().displays.front();
  const std::string command = "DISPLAY=" + server_->name() +
                              " sh -c 'xrandr --newmode 800x600_t 29.50 800 824 896 992 600 603 607 624 &&"
                              " xrandr --addmode screen 800x600_t && xrandr --output screen --mode 800x600_t'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "the server cannot change its mode";

  startStream(stale);
  const auto stopped = waitForStop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, CaptureError::make(CaptureErrorCode::displayChanged));
  executor_.runUntilIdle();
  for (const CaptureSample& sample : output_->samples) EXPECT_FALSE(sample.imageBuffer);

  const auto after = content();
  ASSERT_TRUE(after.ok());
  startStream(after.value().displays.front());
  EXPECT_TRUE(waitForFrame());
  EXPECT_FALSE(delegate_->first());
}

// Verify that a display given to the running stream twice at its new size before any frame of
// that size went out (the first time as it was read a moment before the mode took, so that the
// stream stops at once to report the change) still gets the whole picture of the new size on a
// screen where nothing is drawn: the stream reports nothing while nothing changes, so going on
// from the former size's picture would leave its consumer with that one for good.
TEST_F(X11CaptureDisplayChangeTest, VerifyThatANewSizeGivenTwiceBeforeItsFirstFrameStillGetsItsWholePicture) {
  const auto before = content();
  ASSERT_TRUE(before.ok());
  const CaptureDisplay stale = before.value().displays.front();
  startStream(stale);
  ASSERT_TRUE(waitForFrame());

  const std::string command = "DISPLAY=" + server_->name() +
                              " sh -c 'xrandr --newmode 800x600_t 29.50 800 824 896 992 600 603 607 624 &&"
                              " xrandr --addmode screen 800x600_t && xrandr --output screen --mode 800x600_t'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "the server cannot change its mode";
  ASSERT_TRUE(waitForStop());
  const auto after = content();
  ASSERT_TRUE(after.ok());
  const CaptureDisplay resized = after.value().displays.front();
  ASSERT_EQ(resized.width, 800);

  const auto filterOn = [&](const CaptureDisplay& display) {
    std::optional<CaptureError> failure = CaptureError{};
    stream_->updateContentFilter(CaptureContentFilter{display}, [&](std::optional<CaptureError> f) { failure = f; });
    return failure;
  };
  ASSERT_FALSE(filterOn(stale));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(delegate_->mutex);
      if (delegate_->errors.size() >= 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(delegate_->mutex);
    ASSERT_EQ(delegate_->errors.size(), 2u);
    EXPECT_EQ(delegate_->errors.back(), CaptureError::make(CaptureErrorCode::displayChanged));
  }
  executor_.runUntilIdle();
  output_->samples.clear();

  ASSERT_FALSE(filterOn(resized));
  ASSERT_TRUE(waitForFrame()) << "no frame of the new size";
  std::lock_guard lock(delegate_->mutex);
  EXPECT_EQ(delegate_->errors.size(), 2u);
}

TEST_F(X11CaptureDisplayChangeTest, VerifyThatALostServerStopsTheStreamAndANewServerOnTheSameNumberIsCapturedAgain) {
  const auto before = content();
  ASSERT_TRUE(before.ok());
  const CaptureDisplay display = before.value().displays.front();
  startStream(display);
  ASSERT_TRUE(waitForFrame());

  const int number = server_->number();
  server_->kill();
  const auto stopped = waitForStop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, CaptureError::make(CaptureErrorCode::displayUnavailable));
  const auto gone = content();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), CaptureError::make(CaptureErrorCode::displayUnavailable));
  stream_.reset();

  server_.emplace(number);
  ASSERT_TRUE(server_->started());
  const auto again = content();
  ASSERT_TRUE(again.ok());
  startStream(again.value().displays.front());
  EXPECT_TRUE(waitForFrame());
  EXPECT_FALSE(delegate_->first());
}

}  // namespace
}  // namespace vesk::platform::capture
