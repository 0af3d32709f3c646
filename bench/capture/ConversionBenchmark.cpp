// Kernels of the capture path: BGRA to NV12 (BT.709 video range) of a whole frame and of a
// damaged window-sized region, scaled conversion, and the NV12 to I420 copy for the source.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/capture/NV12Conversion.h"

namespace {

using namespace vesk::platform::capture;

std::vector<std::uint8_t> picture(int width, int height) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return bgra;
}

void convertRegion(benchmark::State& state, int width, int height, PixelRect region, int outWidth, int outHeight) {
  const auto bgra = picture(width, height);
  CapturePixelBuffer out(outWidth, outHeight);
  const CaptureScaleMap map(width, height, outWidth, outHeight);
  const PixelRect output = map.identity() ? region : map.outputRectFor(region);
  for (auto _ : state) {
    convertBGRAToNV12(BgraView{bgra.data(), width * 4, 0, 0}, map, output, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * output.width * output.height);
}

void BM_FullFrame1080p(benchmark::State& state) { convertRegion(state, 1920, 1080, {0, 0, 1920, 1080}, 1920, 1080); }
void BM_FullFrame2880x1800(benchmark::State& state) { convertRegion(state, 2880, 1800, {0, 0, 2880, 1800}, 2880, 1800); }
void BM_Damaged400x300(benchmark::State& state) { convertRegion(state, 1920, 1080, {700, 400, 400, 300}, 1920, 1080); }
void BM_Scaled2880x1800To1920x1200(benchmark::State& state) {
  convertRegion(state, 2880, 1800, {0, 0, 2880, 1800}, 1920, 1200);
}

void BM_Scaled1080pTo1440x810(benchmark::State& state) { convertRegion(state, 1920, 1080, {0, 0, 1920, 1080}, 1440, 810); }
void BM_Scaled1080pTo960x540(benchmark::State& state) { convertRegion(state, 1920, 1080, {0, 0, 1920, 1080}, 960, 540); }
void BM_ScaledDamaged400x300To1440x810(benchmark::State& state) {
  convertRegion(state, 1920, 1080, {700, 400, 400, 300}, 1440, 810);
}

void BM_I420Copy1080p(benchmark::State& state) {
  CapturePixelBuffer in(1920, 1080);
  std::vector<std::uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
  for (auto _ : state) {
    copyNV12ToI420(in, y.data(), 1920, u.data(), 960, v.data(), 960);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FullFrame1080p);
BENCHMARK(BM_FullFrame2880x1800);
BENCHMARK(BM_Damaged400x300);
BENCHMARK(BM_Scaled2880x1800To1920x1200);
BENCHMARK(BM_Scaled1080pTo1440x810);
BENCHMARK(BM_Scaled1080pTo960x540);
BENCHMARK(BM_ScaledDamaged400x300To1440x810);
BENCHMARK(BM_I420Copy1080p);

}  // namespace

BENCHMARK_MAIN();
