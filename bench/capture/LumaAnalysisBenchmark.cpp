// The RetinaFlow luma analysis of one 2880 × 1800 frame on one core, beside a plain read of the
// same luma plane (the physical floor: every byte has to come from memory once). Frames rotate
// through a set larger than the caches so that both read from memory, as on the capture path.
// Target: the analysis under 1 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Vesk_Desktop_Host/capture/RetinaFlowLumaKernel.h"
#include "platform/capture/CapturePixelBuffer.h"

namespace {

using vesk::host::RetinaFlowLumaKernel;
using vesk::platform::capture::CapturePixelBuffer;

constexpr int kWidth = 2880;
constexpr int kHeight = 1800;
constexpr std::size_t kFrames = 8;  // 8 × 5.2 MB of luma

std::vector<std::unique_ptr<CapturePixelBuffer>> frames() {
  std::vector<std::unique_ptr<CapturePixelBuffer>> set;
  for (std::size_t f = 0; f < kFrames; ++f) {
    auto buffer = std::make_unique<CapturePixelBuffer>(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = buffer->mutableLuma() + static_cast<std::ptrdiff_t>(y) * buffer->lumaStride();
      for (int x = 0; x < kWidth; ++x) row[x] = static_cast<std::uint8_t>((x * 7 + y * 3 + f * 40) * 2654435761u >> 24);
    }
    set.push_back(std::move(buffer));
  }
  return set;
}

void BM_LumaAnalysis2880x1800(benchmark::State& state) {
  const auto set = frames();
  std::vector<std::uint8_t> grids[2] = {std::vector<std::uint8_t>(RetinaFlowLumaKernel::kGridCells),
                                        std::vector<std::uint8_t>(RetinaFlowLumaKernel::kGridCells)};
  std::size_t i = 0;
  for (auto _ : state) {
    const CapturePixelBuffer& frame = *set[i % kFrames];
    auto counters = RetinaFlowLumaKernel::analyze(frame.luma(), kWidth, kHeight, frame.lumaStride(),
                                                  grids[i % 2].data(), i > 0, grids[(i + 1) % 2].data());
    benchmark::DoNotOptimize(counters);
    ++i;
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}

// Reads every luma byte once, 8 bytes at a time into four independent sums.
void BM_PlainRead2880x1800(benchmark::State& state) {
  const auto set = frames();
  std::size_t i = 0;
  for (auto _ : state) {
    const CapturePixelBuffer& frame = *set[i++ % kFrames];
    std::uint64_t sums[4] = {0, 0, 0, 0};
    for (int y = 0; y < kHeight; ++y) {
      const std::uint8_t* row = frame.luma() + static_cast<std::ptrdiff_t>(y) * frame.lumaStride();
      int x = 0;
      for (; x + 32 <= kWidth; x += 32) {
        std::uint64_t words[4];
        std::memcpy(words, row + x, sizeof words);
        sums[0] += words[0];
        sums[1] += words[1];
        sums[2] += words[2];
        sums[3] += words[3];
      }
      for (; x < kWidth; ++x) sums[0] += row[x];
    }
    benchmark::DoNotOptimize(sums);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_PlainRead2880x1800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LumaAnalysis2880x1800)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
