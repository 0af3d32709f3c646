#include "platform/compression/FSEBlockEncoder.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vesk::platform::compression::detail {

namespace {

constexpr std::uint32_t kLiteralStates = 1024;
constexpr std::uint32_t kLStates = 64;
constexpr std::uint32_t kMStates = 64;
constexpr std::uint32_t kDStates = 256;
constexpr std::size_t kLSymbols = 20;
constexpr std::size_t kMSymbols = 20;
constexpr std::size_t kDSymbols = 64;
constexpr std::size_t kLiteralSymbols = 256;
constexpr std::uint32_t kMaximumL = 315;
constexpr std::uint32_t kMaximumM = 2'359;
constexpr std::size_t kFixedHeaderBytes = 32;
constexpr std::array<std::uint8_t, 4> kMagic{0x62, 0x76, 0x78, 0x32};

constexpr std::array<std::uint8_t, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::uint32_t, kLSymbols> kLBase{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::uint32_t, kMSymbols> kMBase{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                      10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

std::uint32_t lSymbol(std::uint32_t value) {
  if (value < 16) return value;
  return value < 20 ? 16 : value < 28 ? 17 : value < 60 ? 18 : 19;
}

std::uint32_t mSymbol(std::uint32_t value) {
  if (value < 16) return value;
  return value < 24 ? 16 : value < 56 ? 17 : value < 312 ? 18 : 19;
}

// Distance symbols come in fours sharing q extra bits; the first of a four starts at 4 (2^q - 1).
struct DistanceCode {
  std::uint32_t symbol;
  std::uint32_t extraBits;
  std::uint32_t extra;
};
DistanceCode distanceCode(std::uint32_t value) {
  const auto q = static_cast<std::uint32_t>(std::bit_width(value + 4) - 3);
  const std::uint32_t offset = value - 4 * ((1u << q) - 1);
  return {4 * q + (offset >> q), q, offset & ((1u << q) - 1)};
}

// Scales counts to frequencies summing to `states`, every occurring symbol keeping at least 1.
// The rounding error goes to the most frequent symbol when it can take it; a larger surplus is
// shaved off every symbol in shrinking steps. A table without occurrences gives every state to
// symbol 0, so each table sums exactly to its states.
void normalize(const std::uint32_t* counts, std::size_t symbols, std::uint32_t states, std::uint16_t* frequencies) {
  std::uint64_t total = 0;
  for (std::size_t s = 0; s < symbols; ++s) total += counts[s];
  std::fill(frequencies, frequencies + symbols, std::uint16_t{0});
  if (total == 0) {
    frequencies[0] = static_cast<std::uint16_t>(states);
    return;
  }
  std::int64_t sum = 0;
  std::size_t largest = 0;
  for (std::size_t s = 0; s < symbols; ++s) {
    if (counts[s] == 0) continue;
    const std::uint64_t scaled = (2 * std::uint64_t{counts[s]} * states + total) / (2 * total);
    frequencies[s] = static_cast<std::uint16_t>(std::max<std::uint64_t>(1, scaled));
    sum += frequencies[s];
    if (counts[s] > counts[largest]) largest = s;
  }
  std::int64_t surplus = sum - states;
  if (surplus <= 0 || surplus < frequencies[largest] / 2) {
    frequencies[largest] = static_cast<std::uint16_t>(frequencies[largest] - surplus);
    return;
  }
  for (int shift = 3; surplus > 0; shift = std::max(shift - 1, 0)) {
    for (std::size_t s = 0; s < symbols && surplus > 0; ++s) {
      if (frequencies[s] <= 1) continue;
      const std::int64_t cut = std::min<std::int64_t>((frequencies[s] - 1) >> shift, surplus);
      frequencies[s] = static_cast<std::uint16_t>(frequencies[s] - cut);
      surplus -= cut;
    }
  }
}

// How a symbol moves the encoder's state: the state's low `bits` bits go to the stream and the
// new state is `delta` + (state >> bits), with k bits from states at or above `threshold` and
// k - 1 below. The decoder's table hands each symbol its states in the same contiguous order.
struct SymbolTransform {
  std::uint32_t k = 0;
  std::uint32_t threshold = 0;
  std::int32_t deltaHigh = 0;
  std::int32_t deltaLow = 0;
};

void buildTransforms(const std::uint16_t* frequencies, std::size_t symbols, std::uint32_t states,
                     SymbolTransform* transforms) {
  const int stateBits = std::countr_zero(states);
  std::int32_t cumulative = 0;
  for (std::size_t s = 0; s < symbols; ++s) {
    const std::uint32_t f = frequencies[s];
    if (f == 0) continue;
    const auto k = static_cast<std::uint32_t>(stateBits - (std::bit_width(f) - 1));
    const auto fi = static_cast<std::int32_t>(f);
    transforms[s].k = k;
    transforms[s].threshold = (f << k) - states;
    transforms[s].deltaHigh = cumulative - fi + static_cast<std::int32_t>(states >> k);
    transforms[s].deltaLow = k == 0 ? 0 : cumulative - fi + static_cast<std::int32_t>(states >> (k - 1));
    cumulative += fi;
  }
}

// Appends values least-significant bit first; a decoder reads them back from the end.
class BitSink {
 public:
  explicit BitSink(std::uint8_t* out) : out_(out) {}

  void put(std::uint64_t value, std::uint32_t width) {
    accumulator_ |= value << count_;
    count_ += width;
    if (count_ >= 32) {
      for (int i = 0; i < 4; ++i) out_[at_ + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(accumulator_ >> (8 * i));
      at_ += 4;
      accumulator_ >>= 32;
      count_ -= 32;
    }
  }

  // Flushes the last bits; returns the zero bits that fill the last byte (0 ... 7).
  int finish() {
    const int padding = static_cast<int>((8 - count_ % 8) % 8);
    while (count_ > 0) {
      out_[at_++] = static_cast<std::uint8_t>(accumulator_);
      accumulator_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
    return padding;
  }

  std::size_t size() const { return at_; }

 private:
  std::uint8_t* out_;
  std::size_t at_ = 0;
  std::uint64_t accumulator_ = 0;
  std::uint32_t count_ = 0;
};

// Moves `state` over `symbol`, appending `extra` (of `extraBits` bits) below the state's bits so
// that the decoder pulls both as one value.
inline void encodeSymbol(const SymbolTransform& t, std::uint32_t& state, std::uint32_t extra, std::uint32_t extraBits,
                         BitSink& sink) {
  std::uint32_t bits;
  if (state >= t.threshold) {
    bits = t.k;
    const std::uint32_t low = state & ((1u << bits) - 1);
    state = static_cast<std::uint32_t>(t.deltaHigh + static_cast<std::int32_t>(state >> bits));
    sink.put(std::uint64_t{low} << extraBits | extra, bits + extraBits);
  } else {
    bits = t.k - 1;
    const std::uint32_t low = state & ((1u << bits) - 1);
    state = static_cast<std::uint32_t>(t.deltaLow + static_cast<std::int32_t>(state >> bits));
    sink.put(std::uint64_t{low} << extraBits | extra, bits + extraBits);
  }
}

// The prefix code of one frequency in a compressed header, as (code, length).
std::pair<std::uint32_t, std::uint32_t> frequencyCode(std::uint32_t value) {
  if (value < 2) return {value << 1, 2};
  if (value < 4) return {1 | (value - 2) << 2, 3};
  if (value < 8) return {3 | (value - 4) << 3, 5};
  if (value < 24) return {7 | (value - 8) << 4, 8};
  return {15 | (value - 24) << 4, 14};
}

}  // namespace

void FSEBlockEncoder::write(const std::uint8_t* source, std::span<const LZFSESequence> sequences,
                            LZFSEStreamWriter& writer) {
  // Triples with repeated distances as 0, and the literals they copy, padded to a multiple of 4.
  triples_.clear();
  literals_.clear();
  triples_.reserve(kMaximumTriples);
  std::uint32_t previous = 0;   // the distance in force, for pieces that need a valid one
  std::uint32_t lastCoded = 0;  // the previous triple's distance, which a 0 repeats
  std::size_t rawBytes = 0;
  const std::uint8_t* cursor = source;
  auto push = [&](std::uint32_t literals, std::uint32_t matchLength, std::uint32_t distance) __attribute__((always_inline)) {
    const DistanceCode d = distanceCode(distance == lastCoded ? 0 : distance);
    triples_.push_back({literals, matchLength, d.extra, static_cast<std::uint8_t>(lSymbol(literals)),
                        static_cast<std::uint8_t>(mSymbol(matchLength)), static_cast<std::uint8_t>(d.symbol),
                        static_cast<std::uint8_t>(d.extraBits)});
    lastCoded = distance;
  };
  std::size_t literalCount = 0;
  for (const LZFSESequence& sequence : sequences) literalCount += sequence.literals;
  literals_.resize((literalCount + 3) & ~std::size_t{3});
  std::uint8_t* literalOut = literals_.data();
  for (const LZFSESequence& sequence : sequences) {
    // Runs are mostly a few bytes: a plain loop beats a call to memcpy each.
    for (std::uint32_t i = 0; i < sequence.literals; ++i) *literalOut++ = cursor[i];
    cursor += std::size_t{sequence.literals} + sequence.matchLength;
    rawBytes += std::size_t{sequence.literals} + sequence.matchLength;
    std::uint32_t literals = sequence.literals;
    std::uint32_t matchLength = sequence.matchLength;
    // A piece without a match still checks its distance against the output, so it takes one
    // that is already valid: the distance in force, or 1 once the piece's literals are out.
    const std::uint32_t filler = previous != 0 ? previous : 1;
    while (literals > kMaximumL) {
      push(kMaximumL, 0, filler);
      previous = filler;
      literals -= kMaximumL;
    }
    if (matchLength == 0) {
      push(literals, 0, filler);
      previous = filler;
      continue;
    }
    const std::uint32_t first = std::min(matchLength, kMaximumM);
    push(literals, first, sequence.distance);
    matchLength -= first;
    while (matchLength > 0) {
      const std::uint32_t piece = std::min(matchLength, kMaximumM);
      push(0, piece, sequence.distance);
      matchLength -= piece;
    }
    previous = sequence.distance;
  }
  while (literalOut != literals_.data() + literals_.size()) *literalOut++ = 0;

  std::array<std::uint32_t, kLiteralSymbols> literalCounts{};
  std::array<std::uint32_t, kLSymbols> lCounts{};
  std::array<std::uint32_t, kMSymbols> mCounts{};
  std::array<std::uint32_t, kDSymbols> dCounts{};
  for (const std::uint8_t byte : literals_) ++literalCounts[byte];
  for (const Triple& t : triples_) {
    ++lCounts[t.lSymbol];
    ++mCounts[t.mSymbol];
    ++dCounts[t.dSymbol];
  }
  std::array<std::uint16_t, kLSymbols> lFrequencies;
  std::array<std::uint16_t, kMSymbols> mFrequencies;
  std::array<std::uint16_t, kDSymbols> dFrequencies;
  std::array<std::uint16_t, kLiteralSymbols> literalFrequencies;
  normalize(lCounts.data(), kLSymbols, kLStates, lFrequencies.data());
  normalize(mCounts.data(), kMSymbols, kMStates, mFrequencies.data());
  normalize(dCounts.data(), kDSymbols, kDStates, dFrequencies.data());
  normalize(literalCounts.data(), kLiteralSymbols, kLiteralStates, literalFrequencies.data());
  std::array<SymbolTransform, kLSymbols> lTransforms{};
  std::array<SymbolTransform, kMSymbols> mTransforms{};
  std::array<SymbolTransform, kDSymbols> dTransforms{};
  std::array<SymbolTransform, kLiteralSymbols> literalTransforms{};
  buildTransforms(lFrequencies.data(), kLSymbols, kLStates, lTransforms.data());
  buildTransforms(mFrequencies.data(), kMSymbols, kMStates, mTransforms.data());
  buildTransforms(dFrequencies.data(), kDSymbols, kDStates, dTransforms.data());
  buildTransforms(literalFrequencies.data(), kLiteralSymbols, kLiteralStates, literalTransforms.data());

  // Literals, last group first, lanes 3 to 0, so the decoder reads lane 0 of the first group first.
  literalPayload_.resize(literals_.size() * 10 / 8 + 16);
  BitSink literalSink(literalPayload_.data());
  std::array<std::uint32_t, 4> literalStates{};
  for (std::size_t i = literals_.size(); i >= 4; i -= 4) {
    for (std::size_t lane = 4; lane-- > 0;) {
      encodeSymbol(literalTransforms[literals_[i - 4 + lane]], literalStates[lane], 0, 0, literalSink);
    }
  }
  const int literalPadding = literalSink.finish();

  // Triples, last first, each as D, M, L, after the 8 zero bytes a decoder's word loads rely on.
  lmdPayload_.assign(8 + triples_.size() * 7 + 16, 0);
  BitSink lmdSink(lmdPayload_.data() + 8);
  std::uint32_t lState = 0, mState = 0, dState = 0;
  for (std::size_t i = triples_.size(); i-- > 0;) {
    const Triple& t = triples_[i];
    encodeSymbol(dTransforms[t.dSymbol], dState, t.distanceExtra, t.dExtraBits, lmdSink);
    encodeSymbol(mTransforms[t.mSymbol], mState, t.matchLength - kMBase[t.mSymbol], kMExtraBits[t.mSymbol], lmdSink);
    encodeSymbol(lTransforms[t.lSymbol], lState, t.literals - kLBase[t.lSymbol], kLExtraBits[t.lSymbol], lmdSink);
  }
  const int lmdPadding = lmdSink.finish();
  const std::size_t lmdBytes = 8 + lmdSink.size();

  // The 360 frequencies as prefix codes, least-significant bit first.
  std::array<std::uint8_t, 360 * 14 / 8 + 2> tables{};
  std::size_t tableBits = 0;
  auto putCode = [&](std::uint32_t value) {
    const auto [code, length] = frequencyCode(value);
    for (std::uint32_t i = 0; i < length; ++i, ++tableBits) {
      tables[tableBits >> 3] = static_cast<std::uint8_t>(tables[tableBits >> 3] | ((code >> i) & 1) << (tableBits & 7));
    }
  };
  for (const auto f : lFrequencies) putCode(f);
  for (const auto f : mFrequencies) putCode(f);
  for (const auto f : dFrequencies) putCode(f);
  for (const auto f : literalFrequencies) putCode(f);
  const std::size_t tableBytes = (tableBits + 7) / 8;

  const std::uint64_t word0 = std::uint64_t{literals_.size()} | std::uint64_t{literalSink.size()} << 20 |
                              std::uint64_t{triples_.size()} << 40 | std::uint64_t(7 - literalPadding) << 60;
  const std::uint64_t word1 = std::uint64_t{literalStates[0]} | std::uint64_t{literalStates[1]} << 10 |
                              std::uint64_t{literalStates[2]} << 20 | std::uint64_t{literalStates[3]} << 30 |
                              std::uint64_t{lmdBytes} << 40 | std::uint64_t(7 - lmdPadding) << 60;
  const std::uint64_t word2 = std::uint64_t{kFixedHeaderBytes + tableBytes} | std::uint64_t{lState} << 32 |
                              std::uint64_t{mState} << 42 | std::uint64_t{dState} << 52;
  writer.bytes(kMagic.data(), kMagic.size());
  writer.le32(static_cast<std::uint32_t>(rawBytes));
  writer.le64(word0);
  writer.le64(word1);
  writer.le64(word2);
  writer.bytes(tables.data(), tableBytes);
  writer.bytes(literalPayload_.data(), literalSink.size());
  writer.bytes(lmdPayload_.data(), lmdBytes);
}

}  // namespace vesk::platform::compression::detail
