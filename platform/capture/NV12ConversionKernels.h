#pragma once

// Internal to the conversion: the fixed-point BT.709 coefficients and the kernels that need a
// CPU feature checked at run time.
#include <cstdint>

namespace vesk::platform::capture::kernels {

// BT.709 in video range from full-range RGB, in 16.16 fixed point (219/255 for luma,
// 224/255 for chroma folded into the coefficients).
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kCbR = -6596, kCbG = -22189, kCbB = 28784;
constexpr int kCrR = 28784, kCrG = -26145, kCrB = -2639;

// Whether this CPU (and the system) runs AVX2 code.
bool cpuHasAVX2();

#if defined(__x86_64__) || defined(__i386__)
// Same size: sixteen columns of the two output rows from `ox` at a time, exactly the scalar
// arithmetic; returns the first column left for narrower forms. Only when cpuHasAVX2().
int convertSameSizeAVX2(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                        std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn);
#endif

}  // namespace vesk::platform::capture::kernels
