/*
 * Decodes one FSE-coded LZFSE block from its header to output bytes. Either header reader fills
 * the same BlockHeader, and validate must accept it before its counts and states are used to size
 * buffers or index tables. The frequencies are then expanded into decoding tables, where each
 * entry gives a symbol and the way to the next state. Two separate bit readers run backwards, one
 * over the literal payload and one over the triples. All literals are decoded first, then each
 * triple copies some of them and a match to the output cursor.
 */
#include <array>
#include <bit>
#include <vector>

#include "platform/compression/LZFSEBlocks.h"

namespace vesk::platform::compression::detail {

using runtime::fail;
using runtime::Result;

namespace {

// State counts must be powers of two, because forEachState derives the number of state bits from
// the trailing zeros.
constexpr std::size_t kLiteralStates = 1024;
constexpr std::size_t kLStates = 64;
constexpr std::size_t kMStates = 64;
constexpr std::size_t kDStates = 256;
constexpr std::size_t kLSymbols = 20;
constexpr std::size_t kMSymbols = 20;
constexpr std::size_t kDSymbols = 64;
constexpr std::size_t kLiteralSymbols = 256;
// These caps bound the literal buffer and the triple loop. The header fields alone could ask for
// far more: a 20-bit count reaches 1,048,575.
constexpr std::uint32_t kMaximumLiterals = 40'000;
constexpr std::uint32_t kMaximumMatches = 10'000;
// 50 bytes of fixed fields and 360 two-byte frequencies end at 770; the last two bytes are counted
// but not read.
constexpr std::size_t kV1HeaderBytes = 772;
constexpr std::size_t kV2FixedHeaderBytes = 32;

// A value is its symbol's base plus that many raw extra bits. L symbol 19 covers 60 to 60 + 255 =
// 315, and M symbol 19 covers 312 to 312 + 2047 = 2359.
constexpr std::array<std::uint8_t, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::uint32_t, kLSymbols> kLBase{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::uint32_t, kMSymbols> kMBase{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                      10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

constexpr std::array<std::uint8_t, kDSymbols> makeDExtraBits() {
  std::array<std::uint8_t, kDSymbols> bits{};
  // Symbols share a width in groups of four: 0 to 3 take no extra bits, 4 to 7 take one, and 60 to
  // 63 take 15.
  for (std::size_t symbol = 0; symbol < kDSymbols; ++symbol) bits[symbol] = static_cast<std::uint8_t>(symbol / 4);
  return bits;
}
constexpr std::array<std::uint8_t, kDSymbols> kDExtraBits = makeDExtraBits();

// Each distance base is the previous base plus the previous symbol's range.
constexpr std::array<std::uint32_t, kDSymbols> makeDBase() {
  std::array<std::uint32_t, kDSymbols> base{};
  for (std::size_t symbol = 1; symbol < kDSymbols; ++symbol) {
    base[symbol] = base[symbol - 1] + (std::uint32_t{1} << kDExtraBits[symbol - 1]);
  }
  return base;
}
constexpr std::array<std::uint32_t, kDSymbols> kDBase = makeDBase();
// Checks the running sum against the closed form: symbol 60 starts at 4 * (2^15 - 1) = 131068, and
// three more ranges of 32768 give 229372. With 15 extra bits the largest distance is 262139.
static_assert(kDBase[60] == 131068 && kDBase[63] == 229372);

struct BlockHeader {
  std::uint32_t rawBytes = 0;
  std::uint32_t literalCount = 0;
  std::uint32_t matchCount = 0;
  std::uint32_t literalPayloadBytes = 0;
  std::uint32_t lmdPayloadBytes = 0;
  // Zero or the negated count of unused high bits in the payload's last byte, so -3 means three
  // padding bits. lmdBits works the same way for the other payload.
  int literalBits = 0;
  int lmdBits = 0;
  std::array<std::uint32_t, 4> literalState{};
  std::uint32_t lState = 0;
  std::uint32_t mState = 0;
  std::uint32_t dState = 0;
  // The zero defaults matter: a bvx2 header without tables returns before any frequency is
  // written.
  std::array<std::uint16_t, kLSymbols> lFrequencies{};
  std::array<std::uint16_t, kMSymbols> mFrequencies{};
  std::array<std::uint16_t, kDSymbols> dFrequencies{};
  std::array<std::uint16_t, kLiteralSymbols> literalFrequencies{};
  std::size_t headerBytes = 0;
};

// An entry of a decoding table. `bits` 0xFF marks a state that no symbol owns (possible only
// when the frequencies sum to less than the number of states); reaching one is an error.
struct LiteralEntry {
  std::uint8_t symbol = 0;
  std::uint8_t bits = 0xFF;
  // The next state is this base plus the `bits` bits pulled from the payload.
  std::uint16_t base = 0;
};

struct ValueEntry {
  std::uint8_t totalBits = 0xFF;  // state bits plus extra bits, pulled together
  std::uint8_t extraBits = 0;
  std::uint16_t stateBase = 0;
  std::uint32_t valueBase = 0;
};

// Hands out the states of each symbol with a non-zero frequency contiguously in symbol order,
// calling `emit(symbol, state, bits, base)` for each state.
template <class Emit>
void forEachState(std::span<const std::uint16_t> frequencies, std::size_t states, Emit&& emit) {
  // Callers must first make sure that the frequencies sum to at most `states`, since `state` is
  // used as a table index without a check.
  const int stateBits = std::countr_zero(states);
  std::size_t state = 0;
  for (std::size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
    const std::uint32_t f = frequencies[symbol];
    if (f == 0) continue;
    // A symbol with f states pulls k or k - 1 bits so that its states' target ranges together
    // cover each next state once. With 64 states and f = 3, k is 5 and j0 is 1: the first state
    // pulls 5 bits from base 32, the other two pull 4 bits from bases 0 and 16.
    const int k = stateBits - (std::bit_width(f) - 1);
    const std::uint32_t j0 = static_cast<std::uint32_t>((2 * states) >> k) - f;
    for (std::uint32_t j = 0; j < f; ++j, ++state) {
      // When one symbol owns all states, k is 0 and j0 equals f, so the k - 1 branch is not
      // reached and each state leads back to itself without using bits.
      if (j < j0) {
        emit(symbol, state, k, static_cast<std::uint32_t>(((f + j) << k) - states));
      } else {
        emit(symbol, state, k - 1, (j - j0) << (k - 1));
      }
    }
  }
}

template <std::size_t N>
bool sumFits(const std::array<std::uint16_t, N>& frequencies, std::size_t states) {
  std::size_t sum = 0;
  for (const auto f : frequencies) sum += f;
  // A smaller sum is accepted; the states left over keep their 0xFF marker and fail only if
  // decoding lands on one.
  return sum <= states;
}

// Reads a payload backwards: the encoder appended values at the end of a little-endian,
// least-significant-bit-first bit string, and each pull returns the last value appended.
class BackwardBitReader {
 public:
  // `padding` is the count of zero bits that fill the last byte; they must be zero.
  static bool make(std::span<const std::uint8_t> payload, int padding, BackwardBitReader& reader) {
    if (padding < 0 || padding > 7) return false;
    if (payload.empty()) {
      if (padding != 0) return false;
    } else if (padding != 0 && (payload.back() >> (8 - padding)) != 0) {
      return false;
    }
    // The reader borrows the payload, so the input must outlive it. `remaining_` counts the unread
    // bits and is also the position just above the next bit to pull.
    reader.bytes_ = payload.data();
    reader.size_ = payload.size();
    reader.remaining_ = static_cast<std::int64_t>(payload.size()) * 8 - padding;
    return true;
  }

  bool pull(unsigned count, std::uint32_t& value) {
    if (count == 0) {
      value = 0;
      return true;
    }
    // Asking for more bits than are left fails without moving the position.
    if (static_cast<std::int64_t>(count) > remaining_) return false;
    remaining_ -= count;
    // The value's lowest bit is at the new `remaining_`. Pulling 5 bits with 16 left gives 11, so
    // the value is bits 3 to 7 of byte 1. With a shift of up to 7, the 64-bit window has room for
    // the widest pull made here, 23 bits for a distance.
    const std::size_t first = static_cast<std::size_t>(remaining_ >> 3);
    const unsigned shift = static_cast<unsigned>(remaining_ & 7);
    std::uint64_t window = 0;
    if (first + 8 <= size_) {
      std::memcpy(&window, bytes_ + first, 8);  // little-endian host
    } else {
      // Fewer than 8 bytes follow near the payload's end, so the window is built bytewise to keep
      // the load inside the span.
      for (std::size_t i = 0; first + i < size_ && i < 8; ++i) window |= static_cast<std::uint64_t>(bytes_[first + i]) << (8 * i);
    }
    value = static_cast<std::uint32_t>((window >> shift) & ((std::uint64_t{1} << count) - 1));
    return true;
  }

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::int64_t remaining_ = 0;
};

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

Result<void, LZFSEDecodeError> readV1Header(std::span<const std::uint8_t> input, BlockHeader& header) {
  if (input.size() < kV1HeaderBytes) return fail(LZFSEDecodeError::truncated);
  const std::uint8_t* b = input.data();
  header.rawBytes = readLE32(b + 4);
  header.literalCount = readLE32(b + 12);
  header.matchCount = readLE32(b + 16);
  header.literalPayloadBytes = readLE32(b + 20);
  header.lmdPayloadBytes = readLE32(b + 24);
  // Read as signed because the field holds zero or a negative number; validate rejects values
  // outside -7 to 0.
  header.literalBits = static_cast<std::int32_t>(readLE32(b + 28));
  for (std::size_t i = 0; i < 4; ++i) header.literalState[i] = readLE16(b + 32 + 2 * i);
  header.lmdBits = static_cast<std::int32_t>(readLE32(b + 40));
  header.lState = readLE16(b + 44);
  header.mState = readLE16(b + 46);
  header.dState = readLE16(b + 48);
  std::size_t at = 50;
  // Each read uses the offset from before the increment. The four loops share `at`, so their order
  // is the order of the tables in the header.
  for (auto& f : header.lFrequencies) f = readLE16(b + (at += 2) - 2);
  for (auto& f : header.mFrequencies) f = readLE16(b + (at += 2) - 2);
  for (auto& f : header.dFrequencies) f = readLE16(b + (at += 2) - 2);
  for (auto& f : header.literalFrequencies) f = readLE16(b + (at += 2) - 2);
  header.headerBytes = kV1HeaderBytes;
  return {};
}

// The 360 frequencies of a bvx2 header, each a prefix code of 2 to 14 bits packed
// least-significant-bit first. Every header byte must be used, and no code may run past it.
Result<void, LZFSEDecodeError> readCompressedFrequencies(std::span<const std::uint8_t> tables, BlockHeader& header) {
  std::array<std::uint16_t*, 4> targets{header.lFrequencies.data(), header.mFrequencies.data(),
                                        header.dFrequencies.data(), header.literalFrequencies.data()};
  std::array<std::size_t, 4> counts{kLSymbols, kMSymbols, kDSymbols, kLiteralSymbols};
  const std::size_t totalBits = tables.size() * 8;
  std::size_t bit = 0;
  // Bits past the end read as zero, which lets a short code near the end be recognised from a full
  // 14-bit look; the length check below then rejects a code that really runs over.
  auto peek = [&](std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width && bit + i < totalBits; ++i) {
      value |= static_cast<std::uint32_t>((tables[(bit + i) >> 3] >> ((bit + i) & 7)) & 1) << i;
    }
    return value;
  };
  for (std::size_t table = 0; table < 4; ++table) {
    for (std::size_t symbol = 0; symbol < counts[table]; ++symbol) {
      const std::uint32_t code = peek(14);
      std::size_t length;
      std::uint32_t value;
      // The low bits select the length. For example, 23 is binary 10111: its low four bits are
      // 0111, so the code takes 8 bits and the value is 8 + 1 = 9.
      if ((code & 1) == 0) {
        length = 2;
        value = (code >> 1) & 1;
      } else if ((code & 2) == 0) {
        length = 3;
        value = 2 + ((code >> 2) & 1);
      } else if ((code & 4) == 0) {
        length = 5;
        value = 4 + ((code >> 3) & 3);
      } else if ((code & 8) == 0) {
        length = 8;
        value = 8 + ((code >> 4) & 15);
      } else {
        length = 14;
        value = 24 + ((code >> 4) & 1023);
      }
      if (bit + length > totalBits) return fail(LZFSEDecodeError::malformedBlock);
      bit += length;
      targets[table][symbol] = static_cast<std::uint16_t>(value);
    }
  }
  // Less than a byte may remain, as padding to the next byte boundary; a whole unused byte means
  // the header size does not match its codes.
  if (totalBits - bit >= 8) return fail(LZFSEDecodeError::malformedBlock);
  return {};
}

Result<void, LZFSEDecodeError> readV2Header(std::span<const std::uint8_t> input, BlockHeader& header) {
  if (input.size() < kV2FixedHeaderBytes) return fail(LZFSEDecodeError::truncated);
  const std::uint8_t* b = input.data();
  header.rawBytes = readLE32(b + 4);
  const std::uint64_t w0 = readLE64(b + 8);
  const std::uint64_t w1 = readLE64(b + 16);
  const std::uint64_t w2 = readLE64(b + 24);
  auto field = [](std::uint64_t word, int offset, int width) {
    return static_cast<std::uint32_t>((word >> offset) & ((std::uint64_t{1} << width) - 1));
  };
  header.literalCount = field(w0, 0, 20);
  header.literalPayloadBytes = field(w0, 20, 20);
  header.matchCount = field(w0, 40, 20);
  // Stored as 7 minus the padding, so a stored 4 becomes -3, the same form as in a bvx1 header.
  header.literalBits = static_cast<int>(field(w0, 60, 3)) - 7;
  for (int i = 0; i < 4; ++i) header.literalState[static_cast<std::size_t>(i)] = field(w1, 10 * i, 10);
  header.lmdPayloadBytes = field(w1, 40, 20);
  header.lmdBits = static_cast<int>(field(w1, 60, 3)) - 7;
  header.headerBytes = field(w2, 0, 32);
  header.lState = field(w2, 32, 10);
  header.mState = field(w2, 42, 10);
  header.dState = field(w2, 52, 10);
  // Both size checks must come before the subspan below, whose length would otherwise wrap or run
  // past the input.
  if (header.headerBytes < kV2FixedHeaderBytes) return fail(LZFSEDecodeError::malformedBlock);
  if (header.headerBytes > input.size()) return fail(LZFSEDecodeError::truncated);
  // All table entries then stay unowned, so the first literal or triple fails and only a block
  // with no literals, triples or raw bytes can succeed.
  if (header.headerBytes == kV2FixedHeaderBytes) return {};  // no tables: every frequency is 0
  return readCompressedFrequencies(input.subspan(kV2FixedHeaderBytes, header.headerBytes - kV2FixedHeaderBytes),
                                   header);
}

Result<void, LZFSEDecodeError> validate(const BlockHeader& header) {
  // Later code relies on these checks instead of repeating them: literals are written four at a
  // time, the starting states index the tables directly, and the frequency sums keep table
  // building in bounds. Transitions from a valid state stay within the table.
  const bool valid =
      header.literalCount <= kMaximumLiterals && header.matchCount <= kMaximumMatches &&
      header.literalCount % 4 == 0 && header.literalBits >= -7 && header.literalBits <= 0 && header.lmdBits >= -7 &&
      header.lmdBits <= 0 && header.literalState[0] < kLiteralStates && header.literalState[1] < kLiteralStates &&
      header.literalState[2] < kLiteralStates && header.literalState[3] < kLiteralStates &&
      header.lState < kLStates && header.mState < kMStates && header.dState < kDStates &&
      sumFits(header.lFrequencies, kLStates) && sumFits(header.mFrequencies, kMStates) &&
      sumFits(header.dFrequencies, kDStates) && sumFits(header.literalFrequencies, kLiteralStates);
  if (!valid) return fail(LZFSEDecodeError::malformedBlock);
  return {};
}

template <std::size_t States, std::size_t Symbols>
void buildValueTable(const std::array<std::uint16_t, Symbols>& frequencies,
                     const std::array<std::uint8_t, Symbols>& extraBits,
                     const std::array<std::uint32_t, Symbols>& valueBase, std::array<ValueEntry, States>& table) {
  table.fill(ValueEntry{});
  forEachState(frequencies, States, [&](std::size_t symbol, std::size_t state, int bits, std::uint32_t base) {
    // State bits and extra bits are added so that one pull fetches both. The largest total is 8 +
    // 15 = 23, well clear of the 0xFF marker.
    table[state] = ValueEntry{static_cast<std::uint8_t>(bits + extraBits[symbol]), extraBits[symbol],
                              static_cast<std::uint16_t>(base), valueBase[symbol]};
  });
}

template <std::size_t States>
bool decodeValue(const std::array<ValueEntry, States>& table, std::uint32_t& state, BackwardBitReader& reader,
                 std::uint32_t& value) {
  const ValueEntry& entry = table[state];
  std::uint32_t bits;
  if (entry.totalBits == 0xFF || !reader.pull(entry.totalBits, bits)) return false;
  // The extra bits are the low part and the state bits the high part. For L symbol 17 with
  // frequency 1, 6 + 3 bits are pulled; 46 gives 20 + 6 = 26 as the value and 0 + 5 as the next
  // state.
  value = entry.valueBase + (bits & ((std::uint32_t{1} << entry.extraBits) - 1));
  state = entry.stateBase + (bits >> entry.extraBits);
  return true;
}

}  // namespace

Result<std::size_t, LZFSEDecodeError> decodeFSEBlock(std::span<const std::uint8_t> input, bool compressedTables,
                                                   OutputCursor& output) {
  BlockHeader header;
  if (auto read = compressedTables ? readV2Header(input, header) : readV1Header(input, header); !read.ok()) {
    return fail(read.error());
  }
  if (auto valid = validate(header); !valid.ok()) return fail(valid.error());
  // The sum is also the return value, which tells the caller how much input the block took up. It
  // is checked before the payload subspans are formed.
  const std::size_t blockBytes = header.headerBytes + std::size_t{header.literalPayloadBytes} + header.lmdPayloadBytes;
  if (blockBytes > input.size()) return fail(LZFSEDecodeError::truncated);
  if (header.rawBytes > output.room()) return fail(LZFSEDecodeError::outputOverflow);

  // Literals: four interleaved states over one table, all decoded before any triple runs.
  std::vector<std::uint8_t> literals(header.literalCount);
  {
    std::array<LiteralEntry, kLiteralStates> table;
    table.fill(LiteralEntry{});
    forEachState(header.literalFrequencies, kLiteralStates,
                 [&](std::size_t symbol, std::size_t state, int bits, std::uint32_t base) {
                   table[state] = LiteralEntry{static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(bits),
                                               static_cast<std::uint16_t>(base)};
                 });
    BackwardBitReader reader;
    if (!BackwardBitReader::make(input.subspan(header.headerBytes, header.literalPayloadBytes), -header.literalBits,
                                 reader)) {
      return fail(LZFSEDecodeError::malformedBlock);
    }
    std::array<std::uint32_t, 4> states = header.literalState;
    for (std::size_t i = 0; i < literals.size(); i += 4) {
      // The lanes share one reader, so they must pull in the order 0 to 3, the reverse of the
      // order in which the encoder wrote them.
      for (std::size_t lane = 0; lane < 4; ++lane) {
        const LiteralEntry& entry = table[states[lane]];
        std::uint32_t bits;
        if (entry.bits == 0xFF || !reader.pull(entry.bits, bits)) return fail(LZFSEDecodeError::malformedBlock);
        literals[i + lane] = entry.symbol;
        states[lane] = entry.base + bits;
      }
    }
  }

  std::array<ValueEntry, kLStates> lTable;
  std::array<ValueEntry, kMStates> mTable;
  std::array<ValueEntry, kDStates> dTable;
  buildValueTable(header.lFrequencies, kLExtraBits, kLBase, lTable);
  buildValueTable(header.mFrequencies, kMExtraBits, kMBase, mTable);
  buildValueTable(header.dFrequencies, kDExtraBits, kDBase, dTable);
  BackwardBitReader reader;
  // Pulls start at the end of the lmd payload. The encoder puts 8 zero bytes in front of its bits,
  // so unread bits after the last triple are normal and not treated as an error.
  if (!BackwardBitReader::make(
          input.subspan(header.headerBytes + header.literalPayloadBytes, header.lmdPayloadBytes), -header.lmdBits,
          reader)) {
    return fail(LZFSEDecodeError::malformedBlock);
  }

  const std::size_t blockEnd = output.position + header.rawBytes;
  std::uint32_t lState = header.lState;
  std::uint32_t mState = header.mState;
  std::uint32_t dState = header.dState;
  std::size_t distance = 0;  // none yet: the previous distance never carries across blocks
  std::size_t literalAt = 0;
  for (std::uint32_t triple = 0; triple < header.matchCount; ++triple) {
    std::uint32_t l, m, d;
    // The L, M, D order is fixed by the bit string, because the encoder appends D, M, L for each
    // triple, last triple first.
    if (!decodeValue(lTable, lState, reader, l) || !decodeValue(mTable, mState, reader, m) ||
        !decodeValue(dTable, dState, reader, d)) {
      return fail(LZFSEDecodeError::malformedBlock);
    }
    if (d != 0) distance = d;  // 0 repeats the previous triple's distance
    // A first triple with d = 0 has nothing to repeat and is rejected, even if its match length is
    // 0. Literals left after the last triple are accepted, since the encoder pads their count to a
    // multiple of 4.
    if (distance == 0 || literals.size() - literalAt < l) return fail(LZFSEDecodeError::malformedBlock);
    // Comparing with the space left keeps a triple from passing the declared raw size.
    if (blockEnd - output.position < std::size_t{l} + m) return fail(LZFSEDecodeError::malformedBlock);
    if (output.room() < std::size_t{l} + m) return fail(LZFSEDecodeError::outputOverflow);
    output.append(literals.data() + literalAt, l);
    literalAt += l;
    // Checked after the literals are appended, so a match can reach into its own triple's
    // literals: with 3 literals at position 0, a distance of 3 is valid and 4 is not.
    if (distance > output.position) return fail(LZFSEDecodeError::malformedBlock);
    output.copyMatch(distance, m);
  }
  // The triples must produce exactly the declared raw size. A failure here or in the loop can
  // leave bytes already appended to the output, so the caller must not take them as a complete
  // block.
  if (output.position != blockEnd) return fail(LZFSEDecodeError::malformedBlock);
  return blockBytes;
}

}  // namespace vesk::platform::compression::detail
