#include "platform/compression/LZFSEMatchFinder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vesk::platform::compression::detail {

namespace {

constexpr int kHashBits = 14;
constexpr std::size_t kBucketWays = 4;
constexpr std::size_t kMinimumMatch = 4;
constexpr std::size_t kTailWithoutMatches = 8;
// A match this long is taken without asking the buckets for a longer one.
constexpr std::size_t kGoodEnough = 64;
// Positions inside a match that are indexed: its first few and its last few. Indexing every
// position of the long runs a screen is made of costs more than it finds.
constexpr std::size_t kIndexedEdge = 2;

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

std::uint32_t hash(std::uint32_t value) { return (value * 2654435761u) >> (32 - kHashBits); }

// Bytes equal from `a` and `b` onwards, `a` running up to `end`; `b` is before `a`.
std::size_t commonLength(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* end) {
  const std::uint8_t* start = a;
  while (end - a >= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (const std::uint64_t diff = x ^ y; diff != 0) {
      return static_cast<std::size_t>(a - start) + static_cast<std::size_t>(std::countr_zero(diff) / 8);
    }
    a += 8;
    b += 8;
  }
  while (a < end && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<std::size_t>(a - start);
}

static_assert(std::endian::native == std::endian::little, "match lengths count bytes from the low end");

}  // namespace

LZFSEMatchFinder::LZFSEMatchFinder() : slots_(std::size_t{kBucketWays} << kHashBits, 0) {}

void LZFSEMatchFinder::parse(std::span<const std::uint8_t> input, std::vector<LZFSESequence>& sequences) {
  sequences.clear();
  const std::uint8_t* source = input.data();
  const std::size_t size = input.size();
  auto emitLiterals = [&](std::size_t count) {
    while (count != 0) {
      const auto piece = static_cast<std::uint32_t>(std::min(count, kMaximumLiteralRun));
      sequences.push_back({piece, 0, 0});
      count -= piece;
    }
  };
  // Inputs that do not fit 32-bit positions are stored as literals.
  if (size < kTailWithoutMatches + kMinimumMatch || size > 0x7FFF'0000u) {
    emitLiterals(size);
    return;
  }
  base_ += kMaximumDistance + 1;
  if (base_ + size >= 0xFFFF'FFF0u) {
    std::fill(slots_.begin(), slots_.end(), 0);
    base_ = 0;
  }
  const auto base = static_cast<std::uint32_t>(base_);
  base_ += size;
  auto insert = [base](std::uint32_t* bucket, std::size_t position) {
    bucket[3] = bucket[2];
    bucket[2] = bucket[1];
    bucket[1] = bucket[0];
    bucket[0] = base + static_cast<std::uint32_t>(position) + 1;
  };
  auto bucketOf = [this](std::uint32_t value) { return slots_.data() + (std::size_t{hash(value)} * kBucketWays); };

  const std::uint8_t* end = source + size;
  const std::size_t matchLimit = size - kTailWithoutMatches;
  std::size_t at = 0;
  std::size_t anchor = 0;
  std::size_t previous = 0;
  while (at < matchLimit) {
    const std::uint32_t value = load32(source + at);
    std::size_t bestLength = 0;
    std::size_t bestDistance = 0;
    if (previous != 0 && at >= previous && load32(source + at - previous) == value) {
      bestLength = kMinimumMatch + commonLength(source + at + 4, source + at - previous + 4, end);
      bestDistance = previous;
    }
    std::uint32_t* bucket = bucketOf(value);
    if (bestLength < kGoodEnough) {
      for (std::size_t way = 0; way < kBucketWays; ++way) {
        // Newer ways come first, so after one that is empty, stale or too far the rest are too.
        if (bucket[way] <= base || at - (bucket[way] - base - 1) > kMaximumDistance) break;
        const std::size_t candidate = bucket[way] - base - 1;
        if (load32(source + candidate) != value) continue;
        // A candidate that differs at the best length so far cannot beat it.
        if (bestLength != 0 && (at + bestLength >= size || source[candidate + bestLength] != source[at + bestLength])) {
          continue;
        }
        const std::size_t length = kMinimumMatch + commonLength(source + at + 4, source + candidate + 4, end);
        if (length > bestLength) {
          bestLength = length;
          bestDistance = at - candidate;
        }
      }
    }
    insert(bucket, at);
    if (bestLength < kMinimumMatch) {
      // Skip faster through data that keeps failing to match.
      at += 1 + ((at - anchor) >> 6);
      if (at - anchor >= kMaximumLiteralRun && at < matchLimit) {
        emitLiterals(at - anchor);
        anchor = at;
      }
      continue;
    }
    while (at > anchor && at > bestDistance && source[at - 1] == source[at - 1 - bestDistance]) {
      --at;
      ++bestLength;
    }
    bestLength = std::min(bestLength, kMaximumMatchRun);
    emitLiterals(at - anchor);
    if (!sequences.empty() && sequences.back().matchLength == 0 && at != anchor) {
      // The run's last piece rides along with the match.
      sequences.back().matchLength = static_cast<std::uint32_t>(bestLength);
      sequences.back().distance = static_cast<std::uint32_t>(bestDistance);
    } else {
      sequences.push_back({0, static_cast<std::uint32_t>(bestLength), static_cast<std::uint32_t>(bestDistance)});
    }
    previous = bestDistance;
    const std::size_t matchEnd = at + bestLength;
    const std::size_t indexEnd = std::min(matchEnd, matchLimit);
    const std::size_t headEnd = std::min(indexEnd, at + 1 + kIndexedEdge);
    for (std::size_t inside = at + 1; inside < headEnd; ++inside) insert(bucketOf(load32(source + inside)), inside);
    for (std::size_t inside = std::max(headEnd, indexEnd > kIndexedEdge ? indexEnd - kIndexedEdge : 0); inside < indexEnd;
         ++inside) {
      insert(bucketOf(load32(source + inside)), inside);
    }
    at = matchEnd;
    anchor = matchEnd;
  }
  emitLiterals(size - anchor);
}

}  // namespace vesk::platform::compression::detail
