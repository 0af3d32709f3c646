// The AVX2 forms of the conversion: two BGRA rows to NV12, and the two passes of the scaled
// conversion's area filter. Compiled for the baseline CPU with AVX2 enabled on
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

__attribute__((target("avx2"))) int convertRowPairAVX2(const std::uint8_t* src0, const std::uint8_t* src1,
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
    _mm_prefetch(reinterpret_cast<const char*>(a + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + kPrefetchBytes), _MM_HINT_T0);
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

__attribute__((target("avx2"))) void sumRowsAVX2(const std::uint8_t* first, std::ptrdiff_t stride,
                                                const std::int32_t* weights, int taps, int bytes,
                                                std::int16_t* sums) {
  __m256i w[kMaxSeparableTaps];
  for (int j = 0; j < taps; ++j) w[j] = _mm256_set1_epi16(static_cast<std::int16_t>(weights[j]));
  int k = 0;
  // Widened 16 bytes at a time, so that the sums stay in byte order (no in-lane unpacking).
  for (; k + 32 <= bytes; k += 32) {
    __m256i lo = _mm256_setzero_si256();
    __m256i hi = _mm256_setzero_si256();
    for (int j = 0; j < taps; ++j) {
      const std::uint8_t* row = first + j * stride + k;
      _mm_prefetch(reinterpret_cast<const char*>(row + kPrefetchBytes), _MM_HINT_T0);
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
      const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
      lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(a, w[j]));
      hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(b, w[j]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k + 16), hi);
  }
  sumRowsTail(first, stride, weights, taps, k, bytes, sums);
}

namespace {

// Both rows of four source pixels summed per channel in 16-bit lanes, in pixel order: [p0 p1 | p2 p3].
__attribute__((target("avx2"))) inline __m256i columnSumsOfFour(const std::uint8_t* a, const std::uint8_t* b) {
  return _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
}

// Eight source pixels of both rows to four outputs, rounded, in 16-bit lanes: [o0 o2 | o1 o3].
__attribute__((target("avx2"))) inline __m256i halveEight(const std::uint8_t* a, const std::uint8_t* b) {
  const __m256i v = columnSumsOfFour(a, b);
  const __m256i w = columnSumsOfFour(a + 16, b + 16);
  const __m256i sums = _mm256_add_epi16(_mm256_unpacklo_epi64(v, w), _mm256_unpackhi_epi64(v, w));
  return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
}

}  // namespace

__attribute__((target("avx2"))) int halveRowsAVX2(const std::uint8_t* top, const std::uint8_t* bottom, int count,
                                                  std::uint8_t* out) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(top + 8 * i + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(bottom + 8 * i + kPrefetchBytes), _MM_HINT_T0);
    const __m256i first = halveEight(top + 8 * i, bottom + 8 * i);
    const __m256i second = halveEight(top + 8 * i + 32, bottom + 8 * i + 32);
    // Lanes [o0 o2 o4 o6 | o1 o3 o5 o7] as 32-bit pixels, then in order.
    const __m256i bytes = _mm256_packus_epi16(first, second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permutevar8x32_epi32(bytes, order));
  }
  return i;
}

namespace {

// Two output pixels' area sums, one per 128-bit lane: [B G R A] of `a` | [B G R A] of `b` in
// 32-bit lanes, rounded off the filter's bits.
__attribute__((target("avx2"))) inline __m256i twoColumnSums(const std::int16_t* a, const std::int32_t* pairsA,
                                                             const std::int16_t* b, const std::int32_t* pairsB,
                                                             int pairCount, __m256i half) {
  __m256i acc = half;
  for (int k = 0; k < pairCount; ++k) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * k))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * k)), 1);
    // Per lane: B0 G0 R0 A0 B1 G1 R1 A1 -> B0 B1 G0 G1 R0 R1 A0 A1, then one multiply-add per channel.
    const __m256i interleaved = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
    const __m256i shares = _mm256_inserti128_si256(_mm256_set1_epi32(pairsA[k]), _mm_set1_epi32(pairsB[k]), 1);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(interleaved, shares));
  }
  return _mm256_srai_epi32(acc, kFilterShift);
}

}  // namespace

__attribute__((target("avx2"))) int filterColumnsAVX2(const std::int16_t* sums, int sourceFirst, const int* firsts,
                                                      const std::int32_t* pairs, int pairCount, int count,
                                                      std::uint8_t* out) {
  const __m256i half = _mm256_set1_epi32(kFilterHalf);
  // The packs work within 128-bit lanes; this puts their 32-bit groups back in pixel order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const auto at = [&](int i) { return sums + static_cast<std::ptrdiff_t>(firsts[i] - sourceFirst) * 4; };
  const auto sharesOf = [&](int i) { return pairs + static_cast<std::ptrdiff_t>(i) * pairCount; };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // Lanes: (0 | 1), (2 | 3), (4 | 5), (6 | 7).
    const __m256i p01 = twoColumnSums(at(i), sharesOf(i), at(i + 1), sharesOf(i + 1), pairCount, half);
    const __m256i p23 = twoColumnSums(at(i + 2), sharesOf(i + 2), at(i + 3), sharesOf(i + 3), pairCount, half);
    const __m256i p45 = twoColumnSums(at(i + 4), sharesOf(i + 4), at(i + 5), sharesOf(i + 5), pairCount, half);
    const __m256i p67 = twoColumnSums(at(i + 6), sharesOf(i + 6), at(i + 7), sharesOf(i + 7), pairCount, half);
    // Each channel is a weighted mean of bytes, so it is within 0..255 and the packs are exact:
    // lanes [0 2 4 6 | 1 3 5 7] as 32-bit pixels, then in order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(p01, p23), _mm256_packs_epi32(p45, p67));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permutevar8x32_epi32(bytes, order));
  }
  return i;
}

#else

bool cpuHasAVX2() { return false; }

#endif

}  // namespace vesk::platform::capture::kernels
