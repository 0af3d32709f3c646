// Kernels of the capture path beside their floor from the same run: BGRA to NV12 (BT.709 video
// range) of a whole frame and of a damaged window-sized region in every kernel the CPU runs,
// scaled conversion (also split across the capture's conversion threads: "/threads:N"), beside
// libyuv's ARGBToNV12 (BT.601, the same stack's fastest converter), libyuv's ARGBScale (box
// filter) followed by ARGBToNV12 or ARGBToI420 for the scaled sizes, and memcpy of the same
// bytes; and the NV12 to I420 pass the video source makes, beside our plain copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/CaptureConversionWorkers.h"
#include "platform/capture/NV12Conversion.h"

#if defined(VESK_BENCH_HAS_LIBYUV)
#include "libyuv/convert.h"
#include "libyuv/convert_from_argb.h"
#include "libyuv/scale_argb.h"
#endif

namespace {

using namespace vesk::platform::capture;

std::vector<std::uint8_t> picture(int width, int height) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return bgra;
}

// range(0): the kernel; range(1), when given: helper threads beside the calling one.
void convertRegion(benchmark::State& state, int width, int height, PixelRect region, int outWidth, int outHeight) {
  const auto kernel = static_cast<ConversionKernel>(state.range(0));
  if (!conversionKernelSupported(kernel)) {
    state.SkipWithError("this CPU does not run the kernel");
    return;
  }
  const auto bgra = picture(width, height);
  CapturePixelBuffer out(outWidth, outHeight);
  const CaptureScaleMap map(width, height, outWidth, outHeight);
  const PixelRect output = map.identity() ? region : map.outputRectFor(region);
  const int helpers = state.range(1);
  std::unique_ptr<CaptureConversionWorkers> workers;
  if (helpers > 0) workers = std::make_unique<CaptureConversionWorkers>(helpers);
  for (auto _ : state) {
    convertBGRAToNV12(BgraView{bgra.data(), width * 4, 0, 0}, map, output, out, kernel, workers.get());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(rawValue(kernel)) + (helpers > 0 ? "+" + std::to_string(helpers) + " threads" : ""));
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
void BM_Scaled2160pTo1080p(benchmark::State& state) { convertRegion(state, 3840, 2160, {0, 0, 3840, 2160}, 1920, 1080); }
void BM_Scaled2160pTo1440x810(benchmark::State& state) {
  convertRegion(state, 3840, 2160, {0, 0, 3840, 2160}, 1440, 810);
}
void BM_ScaledDamaged400x300To1440x810(benchmark::State& state) {
  convertRegion(state, 1920, 1080, {700, 400, 400, 300}, 1440, 810);
}

// A whole 1080p frame read from memory rather than from the cache, as in the capture, where the X
// server has just written the frame: the source cycles through frames that together exceed the
// last-level cache, and so do the outputs (the capture's pool buffers).
void BM_FullFrame1080pColdSource(benchmark::State& state) {
  const auto kernel = static_cast<ConversionKernel>(state.range(0));
  if (!conversionKernelSupported(kernel)) {
    state.SkipWithError("this CPU does not run the kernel");
    return;
  }
  constexpr int kFrames = 12;  // 12 × (8 MB + 3 MB)
  std::vector<std::vector<std::uint8_t>> sources;
  std::vector<std::unique_ptr<CapturePixelBuffer>> outs;
  for (int i = 0; i < kFrames; ++i) {
    sources.push_back(picture(1920, 1080));
    outs.push_back(std::make_unique<CapturePixelBuffer>(1920, 1080));
  }
  const CaptureScaleMap map(1920, 1080, 1920, 1080);
  std::size_t next = 0;
  for (auto _ : state) {
    convertBGRAToNV12(BgraView{sources[next].data(), 1920 * 4, 0, 0}, map, map.content(), *outs[next], kernel);
    benchmark::ClobberMemory();
    next = (next + 1) % kFrames;
  }
  state.SetLabel(rawValue(kernel));
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

// Floors for a 1080p frame: reading its BGRA once and writing NV12 once.
void BM_Floor_Memcpy1080pBGRA(benchmark::State& state) {
  const auto bgra = picture(1920, 1080);
  std::vector<std::uint8_t> out(bgra.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bgra.data(), bgra.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_I420Copy1080p(benchmark::State& state) {
  CapturePixelBuffer in(1920, 1080);
  std::vector<std::uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
  for (auto _ : state) {
    copyNV12ToI420(in, y.data(), 1920, u.data(), 960, v.data(), 960);
    benchmark::ClobberMemory();
  }
}

#if defined(VESK_BENCH_HAS_LIBYUV)
void BM_Floor_LibyuvARGBToNV12_1080p(benchmark::State& state) {
  const auto bgra = picture(1920, 1080);
  CapturePixelBuffer out(1920, 1080);
  for (auto _ : state) {
    libyuv::ARGBToNV12(bgra.data(), 1920 * 4, out.mutableLuma(), out.lumaStride(), out.mutableChroma(),
                       out.chromaStride(), 1920, 1080);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

// What the video source does with each picture: one pass from NV12 into the encoder's I420.
void BM_Floor_LibyuvNV12ToI420_1080p(benchmark::State& state) {
  CapturePixelBuffer in(1920, 1080);
  std::vector<std::uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
  for (auto _ : state) {
    libyuv::NV12ToI420(in.luma(), in.lumaStride(), in.chroma(), in.chromaStride(), y.data(), 1920, u.data(), 960,
                       v.data(), 960, 1920, 1080);
    benchmark::ClobberMemory();
  }
}
// What the same stack does for a scaled frame: a box-filtered ARGBScale into a BGRA frame of the
// output size, then one conversion pass into NV12 or I420 (both BT.601).
void libyuvScaled(benchmark::State& state, int width, int height, int outWidth, int outHeight, bool i420) {
  const auto bgra = picture(width, height);
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(outWidth) * outHeight * 4);
  CapturePixelBuffer out(outWidth, outHeight);
  std::vector<std::uint8_t> u(static_cast<std::size_t>(outWidth / 2) * (outHeight / 2));
  std::vector<std::uint8_t> v(u.size());
  for (auto _ : state) {
    libyuv::ARGBScale(bgra.data(), width * 4, width, height, scaled.data(), outWidth * 4, outWidth, outHeight,
                      libyuv::kFilterBox);
    if (i420) {
      libyuv::ARGBToI420(scaled.data(), outWidth * 4, out.mutableLuma(), out.lumaStride(), u.data(), outWidth / 2,
                         v.data(), outWidth / 2, outWidth, outHeight);
    } else {
      libyuv::ARGBToNV12(scaled.data(), outWidth * 4, out.mutableLuma(), out.lumaStride(), out.mutableChroma(),
                         out.chromaStride(), outWidth, outHeight);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * outWidth * outHeight);
}
void BM_Floor_LibyuvARGBScaleToNV12_2160pTo1080p(benchmark::State& state) {
  libyuvScaled(state, 3840, 2160, 1920, 1080, false);
}
void BM_Floor_LibyuvARGBScaleToI420_2160pTo1080p(benchmark::State& state) {
  libyuvScaled(state, 3840, 2160, 1920, 1080, true);
}
void BM_Floor_LibyuvARGBScaleToNV12_2160pTo1440x810(benchmark::State& state) {
  libyuvScaled(state, 3840, 2160, 1440, 810, false);
}
void BM_Floor_LibyuvARGBScaleToI420_2160pTo1440x810(benchmark::State& state) {
  libyuvScaled(state, 3840, 2160, 1440, 810, true);
}
void BM_Floor_LibyuvARGBScaleToI420_2880x1800To1920x1200(benchmark::State& state) {
  libyuvScaled(state, 2880, 1800, 1920, 1200, true);
}
void BM_Floor_LibyuvARGBScaleToNV12_1080pTo1440x810(benchmark::State& state) {
  libyuvScaled(state, 1920, 1080, 1440, 810, false);
}
void BM_Floor_LibyuvARGBScaleToNV12_2880x1800To1920x1200(benchmark::State& state) {
  libyuvScaled(state, 2880, 1800, 1920, 1200, false);
}
BENCHMARK(BM_Floor_LibyuvARGBToNV12_1080p);
BENCHMARK(BM_Floor_LibyuvNV12ToI420_1080p);
BENCHMARK(BM_Floor_LibyuvARGBScaleToNV12_2160pTo1080p);
BENCHMARK(BM_Floor_LibyuvARGBScaleToI420_2160pTo1080p);
BENCHMARK(BM_Floor_LibyuvARGBScaleToNV12_2160pTo1440x810);
BENCHMARK(BM_Floor_LibyuvARGBScaleToI420_2160pTo1440x810);
BENCHMARK(BM_Floor_LibyuvARGBScaleToI420_2880x1800To1920x1200);
BENCHMARK(BM_Floor_LibyuvARGBScaleToNV12_1080pTo1440x810);
BENCHMARK(BM_Floor_LibyuvARGBScaleToNV12_2880x1800To1920x1200);
#endif

void kernels(benchmark::internal::Benchmark* b) {
  for (ConversionKernel k : {ConversionKernel::scalar, ConversionKernel::sse2, ConversionKernel::avx2}) {
    b->Args({static_cast<int>(k), 0});
  }
}

// The best kernel alone and with 1 to 3 helper threads, measured in wall time (the helpers' CPU
// time is not the calling thread's).
void threads(benchmark::internal::Benchmark* b) {
  for (int helpers = 0; helpers <= 3; ++helpers) b->Args({static_cast<int>(bestConversionKernel()), helpers});
  b->UseRealTime();
}

BENCHMARK(BM_Floor_Memcpy1080pBGRA);
BENCHMARK(BM_FullFrame1080p)->Apply(kernels);
BENCHMARK(BM_FullFrame1080pColdSource)->Apply(kernels);
BENCHMARK(BM_FullFrame2880x1800)->Apply(kernels);
BENCHMARK(BM_Damaged400x300)->Apply(kernels);
BENCHMARK(BM_Scaled2880x1800To1920x1200)->Apply(kernels);
BENCHMARK(BM_Scaled1080pTo1440x810)->Apply(kernels);
BENCHMARK(BM_Scaled1080pTo960x540)->Apply(kernels);
BENCHMARK(BM_ScaledDamaged400x300To1440x810)->Apply(kernels);
BENCHMARK(BM_Scaled2160pTo1080p)->Apply(kernels);
BENCHMARK(BM_Scaled2160pTo1440x810)->Apply(kernels);
BENCHMARK(BM_FullFrame1080p)->Name("BM_FullFrame1080p_Split")->Apply(threads);
BENCHMARK(BM_Scaled2160pTo1080p)->Name("BM_Scaled2160pTo1080p_Split")->Apply(threads);
BENCHMARK(BM_Scaled2880x1800To1920x1200)->Name("BM_Scaled2880x1800To1920x1200_Split")->Apply(threads);
BENCHMARK(BM_I420Copy1080p);

}  // namespace

BENCHMARK_MAIN();
