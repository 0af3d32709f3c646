// The painter on a real X display, read back through the host's own screen capture scaled to
// fit: every stamp read from a captured frame must be one the painter logged, drawn before the
// frame reached us.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/ManualExecutor.h"
#include "platform/capture/X11ScreenCapture.h"
#include "tools/stamp-painter/FrameStampLog.h"
#include "tools/stamp-painter/FrameStampReader.h"

// POSIX leaves this declaration to the program. Passing it on gives the painter the same DISPLAY
// as the test.
extern char** environ;

namespace vesk::stamp {
namespace {

using namespace std::chrono_literals;
namespace capture = vesk::platform::capture;

// Queues samples for the test loop. The deque has no lock, so callbacks must arrive through the
// executor that the test thread runs itself.
class CollectingOutput final : public capture::CaptureStreamOutput {
 public:
  void streamDidOutputSample(capture::CaptureStreamID, const capture::CaptureSample& sample,
                             capture::CaptureOutputType) override {
    samples.push_back(sample);
  }
  std::deque<capture::CaptureSample> samples;
};

// Uses the monotonic clock because the painter's log does, and that clock is shared by processes
// on one machine. Nanoseconds are truncated: 5 s and 250999 ns give 5000250.
std::uint64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

class StampPainterCaptureTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    auto created = capture::X11ScreenCapture::create();
    if (!created.ok()) GTEST_SKIP() << "no X display";
    capture_ = std::move(created.value());
    // Process id and content name keep test runs in parallel from sharing a log.
    logPath_ = std::filesystem::temp_directory_path() /
               ("vesk-stamp-test-" + std::to_string(getpid()) + "-" + GetParam() + ".log");
  }
  void TearDown() override {
    stream_.reset();
    // TearDown also runs after a skip in SetUp, when no painter exists. kill() with pid 0 would
    // signal the test's own process group.
    if (painter_ > 0) {
      kill(painter_, SIGTERM);
      int status = 0;
      // Waiting reaps the child and makes sure it has stopped writing before the log is removed.
      waitpid(painter_, &status, 0);
    }
    if (!logPath_.empty()) std::filesystem::remove(logPath_);
  }

  void startPainter(const std::string& content) {
    std::vector<std::string> arguments = {VESK_STAMP_PAINTER, "--log", logPath_.string(), "--x", "40", "--y", "40",
                                          "--cell", "24", "--content", content};
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, which must therefore not change or go away
    // before the spawn. The list has to end in a null pointer.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&painter_, VESK_STAMP_PAINTER, nullptr, nullptr, argv.data(), environ), 0);
  }

  pid_t painter_ = 0;
  std::filesystem::path logPath_;
  std::unique_ptr<capture::X11ScreenCapture> capture_;
  runtime::ManualExecutor executor_;
  std::shared_ptr<CollectingOutput> output_ = std::make_shared<CollectingOutput>();
  std::shared_ptr<capture::CaptureStream> stream_;
};

TEST_P(StampPainterCaptureTest, StampsReadFromScaledCaptureMatchThePaintersLog) {
  startPainter(GetParam());
  capture::ShareableContent content;
  // The result is used right after this call, so the callback has to run before the call returns.
  capture_->getShareableContent(
      [&](runtime::Result<capture::ShareableContent, capture::CaptureError> r) { content = r.value(); });
  ASSERT_FALSE(content.displays.empty());
  const capture::CaptureDisplay display = content.displays.front();
  // Two thirds of the display, the way a stream is scaled to fit the tablet.
  const capture::CaptureStreamConfiguration configuration{display.width * 2 / 3, display.height * 2 / 3, 60, 3};
  stream_ = capture_->makeStream(capture::CaptureContentFilter{display}, configuration, {});
  ASSERT_FALSE(stream_->addStreamOutput(output_, capture::CaptureOutputType::screen, executor_));
  // An assertion inside the lambda leaves only the lambda, not the test body.
  stream_->startCapture([](std::optional<capture::CaptureError> failure) { ASSERT_FALSE(failure.has_value()); });

  FrameStampReader reader;
  std::vector<FrameStampDecode> decodes;
  std::size_t pictures = 0;
  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  // Each turn runs the pending callbacks, drains the queue and sleeps briefly. Nothing reaches the
  // output unless the executor is run here.
  while (std::chrono::steady_clock::now() < deadline) {
    executor_.runUntilIdle();
    while (!output_->samples.empty()) {
      // Copied, because pop_front() destroys the queued element.
      const capture::CaptureSample sample = output_->samples.front();
      output_->samples.pop_front();
      if (!sample.imageBuffer) continue;
      ++pictures;
      const capture::CapturePixelBuffer& picture = *sample.imageBuffer;
      const auto reading = reader.read(
          {FramePixelFormat::nv12, picture.width(), picture.height(), picture.luma(), picture.lumaStride()});
      // The time is taken after the read, so it is no earlier than the frame's arrival, and the
      // log lookup accepts only drawings up to that time.
      if (reading) decodes.push_back({reading->counter, monotonicMicros()});
    }
    std::this_thread::sleep_for(2ms);
  }
  stream_.reset();

  std::ifstream in(logPath_);
  // The painter is still running, so the log may end in the middle of a line.
  const FrameStampLog log = FrameStampLog::parse(in);
  ASSERT_GT(pictures, 10u);
  // Together with the picture count, this keeps the match check below from passing on an empty
  // list.
  ASSERT_GT(decodes.size(), pictures / 2) << "the stamp is unreadable in most captured pictures";
  const FrameStampLatency latency = FrameStampLatency::compute(log, decodes);
  EXPECT_EQ(latency.matched, latency.decodedStamps) << "a stamp was read that the painter never drew";
  // Repeated captures of one stamp count once, so this needs more than ten different stamps.
  EXPECT_GT(latency.decodedStamps, 10u);
  // Sequence numbers must have no gaps, while two drawings may share the same microsecond.
  for (std::size_t i = 1; i < log.entries().size(); ++i) {
    ASSERT_EQ(log.entries()[i].sequence, log.entries()[i - 1].sequence + 1);
    ASSERT_GE(log.entries()[i].drawnMicros, log.entries()[i - 1].drawnMicros);
  }
}

// Test names may not contain hyphens, so the content names are mapped. Wrapping the parameter in
// std::string compares text, not pointers.
INSTANTIATE_TEST_SUITE_P(Content, StampPainterCaptureTest, ::testing::Values("static", "moving-window", "full-motion"),
                         [](const auto& info) { return std::string(info.param) == "static"        ? "Static"
                                                       : std::string(info.param) == "moving-window" ? "MovingWindow"
                                                                                                    : "FullMotion"; });

}  // namespace
}  // namespace vesk::stamp
