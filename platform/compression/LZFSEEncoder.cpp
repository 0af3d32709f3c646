#include "platform/compression/LZFSEEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vesk::platform::compression {

namespace {

constexpr int kHashBits = 14;
constexpr std::size_t kBucketWays = 4;
constexpr std::size_t kMaximumDistance = 65'535;  // the largest distance an LZVN instruction carries
constexpr std::size_t kMinimumMatch = 4;          // candidates are found by hashing 4 bytes
constexpr std::size_t kTailWithoutMatches = 8;    // no match starts in a block's last 8 bytes
constexpr std::size_t kLZVNMinimumInput = 8;
constexpr std::size_t kRebaseSpan = std::size_t{1} << 30;  // keeps stored positions inside 32 bits

constexpr std::array<std::uint8_t, 4> kEndOfStream{0x62, 0x76, 0x78, 0x24};
constexpr std::array<std::uint8_t, 4> kRawBlock{0x62, 0x76, 0x78, 0x2D};
constexpr std::array<std::uint8_t, 4> kLZVNBlock{0x62, 0x76, 0x78, 0x6E};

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

// Appends to the destination up to a limit; once something does not fit it stops writing and
// remembers that, so the caller checks once at the end of a block.
class Writer {
 public:
  Writer(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  std::size_t position() const { return at_; }
  bool overflowed() const { return overflowed_; }
  void setLimit(std::size_t limit) { limit_ = std::min(limit, capacity_); }
  void rewind(std::size_t position) {
    at_ = position;
    overflowed_ = false;
  }

  void byte(std::uint8_t value) {
    if (at_ >= limit_) {
      overflowed_ = true;
      return;
    }
    data_[at_++] = value;
  }
  void bytes(const std::uint8_t* source, std::size_t count) {
    if (at_ > limit_ || limit_ - at_ < count) {
      overflowed_ = true;
      at_ = limit_;
      return;
    }
    if (count == 0) return;  // `source` may be null then
    std::memcpy(data_ + at_, source, count);
    at_ += count;
  }
  void le32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<std::uint8_t>(value >> shift));
  }
  void patchLE32(std::size_t position, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data_[position + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }

 private:
  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t limit_ = capacity_;
  std::size_t at_ = 0;
  bool overflowed_ = false;
};

// Turns (literals, match) steps into LZVN instructions with the shortest forms available.
class LZVNEmitter {
 public:
  explicit LZVNEmitter(Writer& writer) : out_(writer) {}

  void literals(const std::uint8_t* bytes, std::size_t count) {
    while (count > 15) {
      const std::size_t n = std::min<std::size_t>(count, 271);
      out_.byte(0xE0);
      out_.byte(static_cast<std::uint8_t>(n - 16));
      out_.bytes(bytes, n);
      bytes += n;
      count -= n;
    }
    if (count != 0) {
      out_.byte(static_cast<std::uint8_t>(0xE0 | count));
      out_.bytes(bytes, count);
    }
  }

  // `count` literals, then `length` (>= 4) bytes copied from `distance` (1 ... 65535) back.
  void step(const std::uint8_t* bytes, std::size_t count, std::size_t length, std::size_t distance) {
    // Up to 3 literals ride along with the match instruction; longer runs go out first, in
    // pieces of at most 271, and a run of 4 ... 15 goes out whole.
    while (count > 3) {
      const std::size_t n = count > 15 ? std::min<std::size_t>(count, 271) : count;
      literals(bytes, n);
      bytes += n;
      count -= n;
    }
    const auto l = static_cast<std::uint8_t>(count);
    const std::size_t first = std::min<std::size_t>(length, 10 - 2 * count);
    std::size_t rest = length - first;
    const auto m = static_cast<std::uint8_t>((first - 3) << 3);
    if (distance == previousDistance_ && count == 0) {
      out_.byte(static_cast<std::uint8_t>(0xF0 | first));
    } else if (distance == previousDistance_) {
      out_.byte(static_cast<std::uint8_t>(l << 6 | m | 6));
      out_.bytes(bytes, count);
    } else if (distance < 1536) {
      out_.byte(static_cast<std::uint8_t>(l << 6 | m | (distance >> 8)));
      out_.byte(static_cast<std::uint8_t>(distance & 0xFF));
      out_.bytes(bytes, count);
    } else if (distance >= 16384 || rest == 0 || first + rest > 34) {
      out_.byte(static_cast<std::uint8_t>(l << 6 | m | 7));
      out_.byte(static_cast<std::uint8_t>(distance & 0xFF));
      out_.byte(static_cast<std::uint8_t>(distance >> 8));
      out_.bytes(bytes, count);
    } else {
      // The medium form carries the whole match, up to 34 bytes.
      const std::size_t whole = first + rest - 3;
      rest = 0;
      out_.byte(static_cast<std::uint8_t>(0xA0 | l << 3 | whole >> 2));
      const std::size_t word = distance << 2 | (whole & 3);
      out_.byte(static_cast<std::uint8_t>(word & 0xFF));
      out_.byte(static_cast<std::uint8_t>(word >> 8));
      out_.bytes(bytes, count);
    }
    while (rest > 15) {
      const std::size_t n = std::min<std::size_t>(rest, 271);
      out_.byte(0xF0);
      out_.byte(static_cast<std::uint8_t>(n - 16));
      rest -= n;
    }
    if (rest != 0) out_.byte(static_cast<std::uint8_t>(0xF0 | rest));
    previousDistance_ = distance;
  }

  void end() {
    out_.byte(0x06);
    for (int i = 0; i < 7; ++i) out_.byte(0);
  }

 private:
  Writer& out_;
  std::size_t previousDistance_ = 0;
};

// Candidate positions: 2^14 buckets of the 4 most recent positions whose first 4 bytes hash
// there, stored as offset + 1 from `base` (0 = empty).
class MatchTable {
 public:
  MatchTable() : slots_(std::size_t{1} << kHashBits << 2, 0) {}

  // Keeps stored offsets small; forgets everything when the input has moved far on.
  void prepare(std::size_t blockStart, std::size_t blockEnd) {
    if (blockEnd - base_ >= kRebaseSpan) {
      std::fill(slots_.begin(), slots_.end(), 0);
      base_ = blockStart;
    }
  }

  std::uint32_t* bucket(std::uint32_t value) { return slots_.data() + (std::size_t{hash(value)} << 2); }
  std::size_t position(std::uint32_t slot) const { return base_ + slot - 1; }
  void insert(std::uint32_t* bucket, std::size_t position) {
    bucket[3] = bucket[2];
    bucket[2] = bucket[1];
    bucket[1] = bucket[0];
    bucket[0] = static_cast<std::uint32_t>(position - base_ + 1);
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t base_ = 0;
};

// Greedy LZVN of source[blockStart, blockEnd): the longest of the previous distance and the
// bucket's candidates, extended backwards over pending literals. Matches stay inside the block.
void encodeLZVN(const std::uint8_t* source, std::size_t blockStart, std::size_t blockEnd, MatchTable& table,
                Writer& writer) {
  LZVNEmitter emitter(writer);
  table.prepare(blockStart, blockEnd);
  const std::uint8_t* end = source + blockEnd;
  const std::size_t matchLimit = blockEnd - kTailWithoutMatches;
  std::size_t at = blockStart;
  std::size_t anchor = blockStart;
  std::size_t previous = 0;
  while (at < matchLimit && !writer.overflowed()) {
    const std::uint32_t value = load32(source + at);
    std::size_t bestLength = 0;
    std::size_t bestDistance = 0;
    if (previous != 0 && at - blockStart >= previous && load32(source + at - previous) == value) {
      bestLength = kMinimumMatch + commonLength(source + at + 4, source + at - previous + 4, end);
      bestDistance = previous;
    }
    std::uint32_t* bucket = table.bucket(value);
    for (std::size_t way = 0; way < kBucketWays; ++way) {
      if (bucket[way] == 0) break;
      const std::size_t candidate = table.position(bucket[way]);
      if (candidate < blockStart || at - candidate > kMaximumDistance) continue;
      if (load32(source + candidate) != value) continue;
      const std::size_t length = kMinimumMatch + commonLength(source + at + 4, source + candidate + 4, end);
      if (length > bestLength) {
        bestLength = length;
        bestDistance = at - candidate;
      }
    }
    table.insert(bucket, at);
    if (bestLength < kMinimumMatch) {
      // Skip faster through data that keeps failing to match.
      at += 1 + ((at - anchor) >> 7);
      continue;
    }
    while (at > anchor && at - bestDistance > blockStart && source[at - 1] == source[at - 1 - bestDistance]) {
      --at;
      ++bestLength;
    }
    emitter.step(source + anchor, at - anchor, bestLength, bestDistance);
    previous = bestDistance;
    const std::size_t matchEnd = at + bestLength;
    const std::size_t indexEnd = std::min(matchEnd, matchLimit);
    for (std::size_t inside = at + 1; inside < indexEnd; ++inside) {
      table.insert(table.bucket(load32(source + inside)), inside);
    }
    at = matchEnd;
    anchor = matchEnd;
  }
  emitter.literals(source + anchor, blockEnd - anchor);
  emitter.end();
}

}  // namespace

std::size_t lzfseEncode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
  Writer writer(destination.data(), destination.size());
  MatchTable table;
  std::size_t blockStart = 0;
  do {
    const std::size_t blockEnd = std::min(source.size(), blockStart + kLZFSEEncoderBlockBytes);
    const std::size_t count = blockEnd - blockStart;
    const std::size_t header = writer.position();
    bool stored = false;
    if (count >= kLZVNMinimumInput) {
      // Worth it only when the LZVN block is smaller than the raw block: 12 + payload < 8 + count.
      writer.setLimit(header + 12 + count - 5);
      writer.bytes(kLZVNBlock.data(), 4);
      writer.le32(static_cast<std::uint32_t>(count));
      writer.le32(0);
      encodeLZVN(source.data(), blockStart, blockEnd, table, writer);
      if (!writer.overflowed()) {
        writer.patchLE32(header + 8, static_cast<std::uint32_t>(writer.position() - header - 12));
        stored = true;
      }
      writer.setLimit(destination.size());
      if (!stored) writer.rewind(header);
    }
    if (!stored) {
      writer.bytes(kRawBlock.data(), 4);
      writer.le32(static_cast<std::uint32_t>(count));
      writer.bytes(source.data() + blockStart, count);
      if (writer.overflowed()) return 0;
    }
    blockStart = blockEnd;
  } while (blockStart < source.size());
  writer.bytes(kEndOfStream.data(), 4);
  return writer.overflowed() ? 0 : writer.position();
}

std::vector<std::uint8_t> lzfseEncode(std::span<const std::uint8_t> source) {
  std::vector<std::uint8_t> output(lzfseEncodeBound(source.size()));
  output.resize(lzfseEncode(source, output));
  return output;
}

}  // namespace vesk::platform::compression
