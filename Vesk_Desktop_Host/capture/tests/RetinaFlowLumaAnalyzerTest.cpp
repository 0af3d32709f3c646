#include "Vesk_Desktop_Host/capture/RetinaFlowLumaAnalyzer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/runtime/Logger.h"
#include "core/runtime/ManualExecutor.h"

namespace vesk::host {
namespace {

using platform::capture::CapturePixelBuffer;

std::shared_ptr<const CapturePixelBuffer> frame(int width, int height, std::uint8_t luma,
                                                int brightColumns = 0) {
  auto buffer = std::make_shared<CapturePixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = buffer->mutableLuma() + static_cast<std::ptrdiff_t>(y) * buffer->lumaStride();
    std::memset(row, luma, static_cast<std::size_t>(width));
    std::memset(row, 235, static_cast<std::size_t>(brightColumns));
  }
  return buffer;
}

// Verify that the kernel sees a change where the picture changed, and the same picture as still.
TEST(RetinaFlowLumaKernelTest, CountsChangedCellsAndEdges) {
  std::vector<std::uint8_t> first(RetinaFlowLumaKernel::kGridCells), second(RetinaFlowLumaKernel::kGridCells);
  auto dark = frame(2880, 1800, 16);
  auto stripe = frame(2880, 1800, 16, 288);  // the left tenth turns bright: 16 grid columns
  const auto seed = RetinaFlowLumaKernel::analyze(dark->luma(), 2880, 1800, dark->lumaStride(), second.data(), false,
                                                  first.data());
  EXPECT_EQ(seed.evaluatedCells, 16'640u);
  EXPECT_EQ(first[0], 16);
  const auto same = RetinaFlowLumaKernel::analyze(dark->luma(), 2880, 1800, dark->lumaStride(), first.data(), true,
                                                  second.data());
  EXPECT_EQ(same, (RetinaFlowLumaCounters{0, 0, 16'640}));
  const auto moved = RetinaFlowLumaKernel::analyze(stripe->luma(), 2880, 1800, stripe->lumaStride(), second.data(),
                                                   true, first.data());
  EXPECT_EQ(moved.changedCells, 16u * 104u);
  EXPECT_EQ(first[0], 235);
  // The edge at the stripe's border appears in one column of cells.
  EXPECT_EQ(moved.edgeEnergyDeltaSum, 104u * ((235 - 16) * 65535u / 510));

  // A frame smaller than the grid evaluates only the cells that cover pixels.
  auto tiny = frame(80, 52, 100);
  const auto small = RetinaFlowLumaKernel::analyze(tiny->luma(), 80, 52, tiny->lumaStride(), second.data(), false,
                                                   first.data());
  EXPECT_EQ(small.evaluatedCells, 80u * 52u);
}

class RetinaFlowLumaAnalyzerTest : public ::testing::Test {
 protected:
  RetinaFlowLumaAnalyzerTest() {
    RetinaFlowLumaAnalyzer::Environment environment;
    environment.worker = &worker_;
    environment.uptimeClock = &uptime_;
    environment.workClock = &work_;
    environment.kernel = [this](const CapturePixelBuffer& picture, const std::uint8_t* previous, bool hasPrevious,
                                std::uint8_t* current) -> std::optional<RetinaFlowLumaCounters> {
      work_.advance(std::chrono::microseconds(nextMicros_));
      ++kernelRuns_;
      if (failNext_) {
        failNext_ = false;
        return std::nullopt;
      }
      if (scripted_) return *scripted_;
      return RetinaFlowLumaKernel::analyze(picture.luma(), picture.width(), picture.height(), picture.lumaStride(),
                                           previous, hasPrevious, current);
    };
    analyzer_ = std::make_unique<RetinaFlowLumaAnalyzer>(std::move(environment));
  }

  std::vector<std::string> summaries() const { return sink_->texts("RetinaFlowGPU"); }

  std::shared_ptr<runtime::TestLogSink> sink_ = std::make_shared<runtime::TestLogSink>();
  runtime::ScopedLogSink scoped_{sink_};
  runtime::ManualExecutor worker_;
  runtime::FakeClock uptime_{5'000'000};
  runtime::FakeClock work_{0};
  std::uint64_t nextMicros_ = 300;
  int kernelRuns_ = 0;
  bool failNext_ = false;
  std::optional<RetinaFlowLumaCounters> scripted_;
  std::unique_ptr<RetinaFlowLumaAnalyzer> analyzer_;
  std::shared_ptr<const CapturePixelBuffer> dark_ = frame(320, 208, 16);
  std::shared_ptr<const CapturePixelBuffer> bright_ = frame(320, 208, 16, 160);
};

// Verify that the first analysis after enabling only seeds the grid and the next one gives a
// sample, handed out once with the frame after it.
TEST_F(RetinaFlowLumaAnalyzerTest, FirstAnalysisAfterEnableGivesNone) {
  EXPECT_EQ(analyzer_->analyze(dark_), std::nullopt);
  EXPECT_EQ(kernelRuns_, 0) << "off: nothing is analysed";
  analyzer_->setEnabled(true);
  EXPECT_EQ(analyzer_->analyze(dark_), std::nullopt);
  worker_.runUntilIdle();
  EXPECT_TRUE(analyzer_->status().hasPrevious);
  EXPECT_EQ(analyzer_->analyze(bright_), std::nullopt) << "the seed produced no sample";
  worker_.runUntilIdle();
  const auto sample = analyzer_->analyze(dark_);
  ASSERT_TRUE(sample);
  EXPECT_DOUBLE_EQ(sample->changedFraction, 0.5);
  EXPECT_DOUBLE_EQ(sample->confidence, 1.0);
  EXPECT_GT(sample->edgeEnergyDelta, 0.0);
  worker_.runUntilIdle();
  EXPECT_TRUE(analyzer_->analyze(dark_)) << "the third frame compared with the second";
  EXPECT_EQ(analyzer_->analyze(dark_), std::nullopt) << "a result is handed out once";
}

// Verify that a frame arriving while an analysis runs is skipped and still gets the waiting result.
TEST_F(RetinaFlowLumaAnalyzerTest, SkipsWhileInFlight) {
  analyzer_->setEnabled(true);
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  analyzer_->analyze(bright_);
  worker_.runUntilIdle();
  EXPECT_TRUE(analyzer_->analyze(dark_));  // starts a third analysis
  EXPECT_EQ(analyzer_->analyze(bright_), std::nullopt);
  EXPECT_EQ(analyzer_->analyze(bright_), std::nullopt);
  EXPECT_EQ(analyzer_->status().skippedCount, 2u);
  EXPECT_EQ(kernelRuns_, 2);
  worker_.runUntilIdle();
  EXPECT_EQ(kernelRuns_, 3);
  EXPECT_TRUE(analyzer_->analyze(bright_));
}

// Verify that switching off and on while an analysis runs drops its result and its grid.
TEST_F(RetinaFlowLumaAnalyzerTest, ResultDroppedAcrossOffOn) {
  analyzer_->setEnabled(true);
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  analyzer_->analyze(bright_);  // in flight across the switch
  analyzer_->setEnabled(false);
  analyzer_->setEnabled(true);
  EXPECT_TRUE(analyzer_->status().inFlight);
  worker_.runUntilIdle();
  EXPECT_FALSE(analyzer_->status().inFlight);
  EXPECT_FALSE(analyzer_->status().hasPrevious);
  EXPECT_EQ(analyzer_->analyze(dark_), std::nullopt);
  worker_.runUntilIdle();
  EXPECT_EQ(analyzer_->analyze(bright_), std::nullopt) << "a fresh seed, no sample";
}

// Verify the clamps of the figures, and that an analysis with no evaluated cell gives nothing.
TEST_F(RetinaFlowLumaAnalyzerTest, FiguresAreClamped) {
  analyzer_->setEnabled(true);
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  scripted_ = RetinaFlowLumaCounters{20'000, 4'000'000'000u, 17'000};
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  const auto sample = analyzer_->analyze(dark_);
  ASSERT_TRUE(sample);
  EXPECT_EQ(*sample, (media::RetinaFlowVisualChangeSample{1.0, 1.0, 1.0}));
  worker_.runUntilIdle();
  scripted_ = RetinaFlowLumaCounters{0, 0, 0};
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  EXPECT_EQ(analyzer_->analyze(dark_), std::nullopt);
  EXPECT_TRUE(analyzer_->status().hasPrevious) << "the grid is still stored";
}

// Verify the summary record: its text, its 10 s schedule, the failures, and the one written at
// once when switched off.
TEST_F(RetinaFlowLumaAnalyzerTest, SummaryRecord) {
  analyzer_->setEnabled(true);
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  for (int i = 0; i < 20; ++i) {
    nextMicros_ = i == 0 ? 9000 : 400;
    analyzer_->analyze(i % 2 ? dark_ : bright_);
    worker_.runUntilIdle();
  }
  failNext_ = true;
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  EXPECT_TRUE(summaries().empty()) << "no record before 10 s";
  uptime_.advance(std::chrono::seconds(10));
  analyzer_->analyze(dark_);
  EXPECT_TRUE(summaries().empty()) << "a starting analysis leaves the check to its completion";
  worker_.runUntilIdle();
  ASSERT_EQ(summaries().size(), 1u);
  EXPECT_EQ(summaries()[0],
            "gpu_summary samples=20 p95_upper_us=500 max_us=9000 skipped=0 failures=1 width=160 height=104 "
            "storage_bytes=33292");
  analyzer_->analyze(bright_);
  worker_.runUntilIdle();
  uptime_.advance(std::chrono::seconds(3));
  analyzer_->setEnabled(false);
  ASSERT_EQ(summaries().size(), 2u) << "switching off reports at once";
  EXPECT_EQ(summaries()[1],
            "gpu_summary samples=1 p95_upper_us=500 max_us=400 skipped=0 failures=0 width=160 height=104 "
            "storage_bytes=33292");
}

// Verify that nothing is reported while nothing happened, and that a frame with no pixels counts
// as a failure.
TEST_F(RetinaFlowLumaAnalyzerTest, QuietIntervalsWriteNothing) {
  analyzer_->setEnabled(true);
  uptime_.advance(std::chrono::seconds(11));
  analyzer_->analyze(nullptr);
  EXPECT_FALSE(analyzer_->status().inFlight);
  ASSERT_EQ(summaries().size(), 1u) << "the failure is reported with the due check";
  EXPECT_NE(summaries()[0].find("samples=0 p95_upper_us=0 max_us=0 skipped=0 failures=1"), std::string::npos);
  EXPECT_EQ(analyzer_->status().failureCount, 0u);
  analyzer_->setEnabled(false);
  EXPECT_EQ(summaries().size(), 1u) << "nothing left to report";
  analyzer_->setEnabled(true);
  uptime_.advance(std::chrono::seconds(30));
  analyzer_->analyze(dark_);
  worker_.runUntilIdle();
  analyzer_->setEnabled(false);
  EXPECT_EQ(summaries().size(), 1u);
}

// Verify that an analyzer with no worker given starts its own thread only when it first analyses
// a frame, so that a capture with RetinaFlow off keeps no idle thread, and that the thread then
// does the analyses.
TEST(RetinaFlowLumaAnalyzerOwnWorkerTest, StartsItsThreadWhenFirstUsed) {
  RetinaFlowLumaAnalyzer analyzer(RetinaFlowLumaAnalyzer::Environment{});
  EXPECT_FALSE(analyzer.ownsWorker());
  analyzer.analyze(frame(320, 208, 16));
  EXPECT_FALSE(analyzer.ownsWorker()) << "off: nothing to analyse";
  analyzer.setEnabled(true);
  analyzer.analyze(frame(320, 208, 16));
  EXPECT_TRUE(analyzer.ownsWorker());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!analyzer.status().hasPrevious && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(analyzer.status().hasPrevious) << "the own thread ran the analysis";
}

}  // namespace
}  // namespace vesk::host
