// The AVX2 form of the same-size conversion. Compiled for the baseline CPU with AVX2 enabled on
// these functions only, so that nothing here runs unless the CPU was checked first.
#include "platform/capture/NV12ConversionKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vesk::platform::capture::kernels {

#if defined(__x86_64__) || defined(__i386__)

bool cpuHasAVX2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

namespace {

// Luma of eight BGRA pixels, unrounded and halved as in the SSE2 form, in pixel order: each pixel's
// blue and red (its even bytes) and its green (an odd byte) are weighed in their own 16-bit lanes,
// so that no horizontal add is needed to bring a pixel's channels together.
__attribute__((target("avx2"))) inline __m256i halfLumaSums(__m256i pixels, __m256i blueRed, __m256i green) {
  const __m256i evenBytes = _mm256_and_si256(pixels, _mm256_set1_epi16(0x00FF));
  const __m256i oddBytes = _mm256_srli_epi16(pixels, 8);
  return _mm256_add_epi32(_mm256_madd_epi16(evenBytes, blueRed), _mm256_madd_epi16(oddBytes, green));
}

__attribute__((target("avx2"))) inline __m256i lumaOf(__m256i pixels, __m256i blueRed, __m256i green,
                                                       __m256i rounding) {
  return _mm256_srai_epi32(_mm256_add_epi32(halfLumaSums(pixels, blueRed, green), rounding), 15);
}

// Cb and Cr of the four 2 × 2 blocks in `top` and `bottom` (eight BGRA pixels each), rounded and
// shifted as in the scalar form, not yet clamped: [Cb0 Cr0 Cb1 Cr1 | Cb2 Cr2 Cb3 Cr3].
__attribute__((target("avx2"))) inline __m256i chromaOfFourBlocks(__m256i top, __m256i bottom, __m256i coefficients) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i left = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
  const __m256i right = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
  // Per lane: per channel sums of four pixels for its first block, then its second.
  const __m256i sums = _mm256_add_epi16(_mm256_unpacklo_epi64(left, right), _mm256_unpackhi_epi64(left, right));
  const __m256i first = _mm256_madd_epi16(_mm256_unpacklo_epi64(sums, sums), coefficients);
  const __m256i second = _mm256_madd_epi16(_mm256_unpackhi_epi64(sums, sums), coefficients);
  const __m256i c = _mm256_hadd_epi32(first, second);
  return _mm256_srai_epi32(_mm256_add_epi32(c, _mm256_set1_epi32((128 << 18) + (1 << 17))), 18);
}

}  // namespace

__attribute__((target("avx2"))) int convertSameSizeAVX2(const std::uint8_t* src0, const std::uint8_t* src1,
                                                        int originX, std::uint8_t* luma0, std::uint8_t* luma1,
                                                        std::uint8_t* chroma, int ox, int lastColumn) {
  // Per pixel, as 16-bit pairs: (blue, red) weights for its even bytes, (green, 0) for its odd ones.
  const __m256i lumaBlueRed = _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(kYR / 2) << 16) |
                                                                 static_cast<std::uint16_t>(kYB / 2)));
  const __m256i lumaGreen = _mm256_set1_epi32(kYG / 2);
  const __m256i lumaRounding = _mm256_set1_epi32((16 << 15) + 16384);
  const __m256i chromaCoefficients = _mm256_setr_epi16(kCbB, kCbG, kCbR, 0, kCrB, kCrG, kCrR, 0, kCbB, kCbG, kCbR, 0,
                                                       kCrB, kCrG, kCrR, 0);
  // The packs work within 128-bit lanes; this puts their 32-bit groups back in pixel order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; ox + 15 <= lastColumn; ox += 16) {
    const std::uint8_t* a = src0 + static_cast<std::ptrdiff_t>(ox - originX) * 4;
    const std::uint8_t* b = src1 + static_cast<std::ptrdiff_t>(ox - originX) * 4;
    const __m256i top0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i top1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32));
    const __m256i bottom0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i bottom1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
    // [top 0-3, top 8-11 | top 4-7, top 12-15] and the same for the bottom row, as bytes.
    const __m256i topLumas = _mm256_packs_epi32(lumaOf(top0, lumaBlueRed, lumaGreen, lumaRounding),
                                                lumaOf(top1, lumaBlueRed, lumaGreen, lumaRounding));
    const __m256i bottomLumas = _mm256_packs_epi32(lumaOf(bottom0, lumaBlueRed, lumaGreen, lumaRounding),
                                                   lumaOf(bottom1, lumaBlueRed, lumaGreen, lumaRounding));
    const __m256i lumas = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(topLumas, bottomLumas), order);
    // The bottom row first: when the last row pairs with itself both are the same row.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma1 + ox), _mm256_extracti128_si256(lumas, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma0 + ox), _mm256_castsi256_si128(lumas));
    const __m256i c = _mm256_packs_epi32(chromaOfFourBlocks(top0, bottom0, chromaCoefficients),
                                         chromaOfFourBlocks(top1, bottom1, chromaCoefficients));
    const __m256i chromas = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(c, c), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + (ox & ~1)), _mm256_castsi256_si128(chromas));
  }
  return ox;
}

#else

bool cpuHasAVX2() { return false; }

#endif

}  // namespace vesk::platform::capture::kernels
