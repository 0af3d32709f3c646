// The SSE2 forms of the conversion: two BGRA rows to NV12, and the two passes of the scaled
// conversion's area filter (source rows into 16-bit sums, then sums into output pixels).
#include <cstring>

#include "platform/capture/NV12ConversionKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace vesk::platform::capture::kernels {

#if defined(__SSE2__)

namespace {

// Pairs of 32-bit lanes (0+1, 2+3) of `a` and of `b` added: [a01 a23 b01 b23].
inline __m128i addAdjacent(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The luma of the four BGRA pixels at `p`, unrounded, as 32-bit lanes (the same sums as the
// scalar form, halved: the luma coefficients are all even, so halved they fit 16-bit lanes and
// the halving is exact).
inline __m128i halfLumaSums(__m128i pixels, __m128i zero, __m128i coefficients) {
  const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coefficients);
  const __m128i second = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coefficients);
  return addAdjacent(first, second);
}

// Cb and Cr of the two 2 × 2 blocks in `top` and `bottom` (four BGRA pixels each) as 32-bit
// lanes [Cb0 Cr0 Cb1 Cr1], rounded and shifted as in the scalar form, not yet clamped.
inline __m128i chromaOfTwoBlocks(__m128i top, __m128i bottom, __m128i zero, __m128i coefficients) {
  const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  // Per channel sums of four pixels (at most 1020) for block 0, then block 1.
  const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
  const __m128i block0 = _mm_madd_epi16(_mm_unpacklo_epi64(sums, sums), coefficients);
  const __m128i block1 = _mm_madd_epi16(_mm_unpackhi_epi64(sums, sums), coefficients);
  const __m128i c = addAdjacent(block0, block1);
  return _mm_srai_epi32(_mm_add_epi32(c, _mm_set1_epi32((128 << 18) + (1 << 17))), 18);
}

// One output pixel's area sum from its row sums, [B G R A] in 32-bit lanes, unrounded.
inline __m128i columnSum(const std::int16_t* sums, const std::int32_t* pairs, int pairCount) {
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < pairCount; ++k) {
    // B0 G0 R0 A0 B1 G1 R1 A1 -> B0 B1 G0 G1 R0 R1 A0 A1, then one multiply-add per channel.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 8 * k));
    const __m128i interleaved = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(interleaved, _mm_set1_epi32(pairs[k])));
  }
  return acc;
}

}  // namespace

int convertRowPairSSE2(const std::uint8_t* src0, const std::uint8_t* src1, int originX, std::uint8_t* luma0,
                       std::uint8_t* luma1, std::uint8_t* chroma, int ox, int lastColumn) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lumaCoefficients = _mm_setr_epi16(kYB / 2, kYG / 2, kYR / 2, 0, kYB / 2, kYG / 2, kYR / 2, 0);
  const __m128i lumaRounding = _mm_set1_epi32((16 << 15) + 16384);
  const __m128i chromaCoefficients = _mm_setr_epi16(kCbB, kCbG, kCbR, 0, kCrB, kCrG, kCrR, 0);
  for (; ox + 7 <= lastColumn; ox += 8) {
    const std::uint8_t* a = src0 + static_cast<std::ptrdiff_t>(ox - originX) * 4;
    const std::uint8_t* b = src1 + static_cast<std::ptrdiff_t>(ox - originX) * 4;
    _mm_prefetch(reinterpret_cast<const char*>(a + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + kPrefetchBytes), _MM_HINT_T0);
    const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
    const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
    const __m128i y0 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(top0, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i y1 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(top1, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i y2 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(bottom0, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i y3 = _mm_srai_epi32(_mm_add_epi32(halfLumaSums(bottom1, zero, lumaCoefficients), lumaRounding), 15);
    const __m128i lumas = _mm_packus_epi16(_mm_packs_epi32(y0, y1), _mm_packs_epi32(y2, y3));
    // The bottom row first: when the last row pairs with itself both are the same row.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma1 + ox), _mm_unpackhi_epi64(lumas, lumas));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(luma0 + ox), lumas);
    const __m128i c0 = chromaOfTwoBlocks(top0, bottom0, zero, chromaCoefficients);
    const __m128i c1 = chromaOfTwoBlocks(top1, bottom1, zero, chromaCoefficients);
    const __m128i c = _mm_packs_epi32(c0, c1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(chroma + (ox & ~1)), _mm_packus_epi16(c, c));
  }
  return ox;
}

int halveRowsSSE2(const std::uint8_t* top, const std::uint8_t* bottom, int count, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  // Two source pixels of both rows summed per channel in 16-bit lanes: [p0 + p1 | p2 + p3].
  const auto sumsOfFour = [&](const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    return _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
  };
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_prefetch(reinterpret_cast<const char*>(top + 8 * i + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(bottom + 8 * i + kPrefetchBytes), _MM_HINT_T0);
    const __m128i first = _mm_srli_epi16(_mm_add_epi16(sumsOfFour(top + 8 * i, bottom + 8 * i), two), 2);
    const __m128i second = _mm_srli_epi16(_mm_add_epi16(sumsOfFour(top + 8 * i + 16, bottom + 8 * i + 16), two), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(first, second));
  }
  return i;
}

void sumRowsSSE2(const std::uint8_t* first, std::ptrdiff_t stride, const std::int32_t* weights, int taps, int bytes,
                 std::int16_t* sums) {
  __m128i w[kMaxSeparableTaps];
  for (int j = 0; j < taps; ++j) w[j] = _mm_set1_epi16(static_cast<std::int16_t>(weights[j]));
  const __m128i zero = _mm_setzero_si128();
  int k = 0;
  for (; k + 16 <= bytes; k += 16) {
    __m128i lo = zero;
    __m128i hi = zero;
    for (int j = 0; j < taps; ++j) {
      _mm_prefetch(reinterpret_cast<const char*>(first + j * stride + k + kPrefetchBytes), _MM_HINT_T0);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + j * stride + k));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w[j]));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w[j]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k + 8), hi);
  }
  sumRowsTail(first, stride, weights, taps, k, bytes, sums);
}

int filterColumnsSSE2(const std::int16_t* sums, int sourceFirst, const int* firsts, const std::int32_t* pairs,
                      int pairCount, int count, std::uint8_t* out) {
  const __m128i half = _mm_set1_epi32(kFilterHalf);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i p[4];
    for (int n = 0; n < 4; ++n) {
      const std::int16_t* at = sums + static_cast<std::ptrdiff_t>(firsts[i + n] - sourceFirst) * 4;
      p[n] = _mm_srai_epi32(_mm_add_epi32(columnSum(at, pairs + (i + n) * pairCount, pairCount), half), kFilterShift);
    }
    // Each channel is a weighted mean of bytes, so it is within 0..255 and the packs are exact.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(p[0], p[1]), _mm_packs_epi32(p[2], p[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), bytes);
  }
  return i;
}

#endif

}  // namespace vesk::platform::capture::kernels
