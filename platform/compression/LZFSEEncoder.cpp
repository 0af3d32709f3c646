#include "platform/compression/LZFSEEncoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/compression/FSEBlockEncoder.h"
#include "platform/compression/LZFSEMatchFinder.h"
#include "platform/compression/LZFSEStreamWriter.h"

namespace vesk::platform::compression {

namespace {

using detail::FSEBlockEncoder;
using detail::LZFSEMatchFinder;
using detail::LZFSESequence;
using detail::LZFSEStreamWriter;

constexpr std::size_t kLZVNMaximumDistance = 65'535;  // the largest distance an LZVN instruction carries
constexpr std::size_t kLZVNMinimumInput = 8;
// Above this an LZFSE block is smaller in practice, so LZVN is not tried: its tables cost a few
// dozen bytes that only small blocks notice.
constexpr std::size_t kLZVNMaximumTry = 16'384;

constexpr std::array<std::uint8_t, 4> kEndOfStream{0x62, 0x76, 0x78, 0x24};
constexpr std::array<std::uint8_t, 4> kRawBlock{0x62, 0x76, 0x78, 0x2D};
constexpr std::array<std::uint8_t, 4> kLZVNBlock{0x62, 0x76, 0x78, 0x6E};

// Turns (literals, match) steps into LZVN instructions with the shortest forms available.
class LZVNEmitter {
 public:
  explicit LZVNEmitter(detail::LZFSEStreamWriter& writer) : out_(writer) {}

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
  detail::LZFSEStreamWriter& out_;
  std::size_t previousDistance_ = 0;
};

// The parser, the block writer and their buffers, kept per thread so that encoding a tile
// allocates nothing once the thread has encoded one.
struct EncoderScratch {
  LZFSEMatchFinder finder;
  FSEBlockEncoder fse;
  std::vector<LZFSESequence> sequences;
};

// Every block raw, at most `kLZFSEEncoderBlockBytes` each: the longest stream the encoder writes.
std::size_t writeRawStream(std::span<const std::uint8_t> source, LZFSEStreamWriter& writer) {
  writer.rewind(0);
  writer.setLimit(writer.capacity());
  std::size_t blockStart = 0;
  do {
    const std::size_t count = std::min(source.size() - blockStart, kLZFSEEncoderBlockBytes);
    writer.bytes(kRawBlock.data(), 4);
    writer.le32(static_cast<std::uint32_t>(count));
    writer.bytes(source.data() + blockStart, count);
    blockStart += count;
  } while (blockStart < source.size());
  writer.bytes(kEndOfStream.data(), 4);
  return writer.overflowed() ? 0 : writer.position();
}

// An LZVN block can carry the sequences when every match is short enough to reach and stays
// inside the block: a decoder of that block kind need not look at earlier blocks.
bool fitsLZVN(std::span<const LZFSESequence> sequences, std::size_t rawBytes) {
  if (rawBytes < kLZVNMinimumInput || rawBytes > kLZVNMaximumTry) return false;
  std::size_t produced = 0;
  for (const LZFSESequence& s : sequences) {
    produced += s.literals;
    if (s.matchLength != 0 && (s.distance > kLZVNMaximumDistance || s.distance > produced)) return false;
    produced += s.matchLength;
  }
  return true;
}

void writeLZVNBlock(const std::uint8_t* source, std::span<const LZFSESequence> sequences, std::size_t rawBytes,
                    LZFSEStreamWriter& writer) {
  const std::size_t header = writer.position();
  writer.bytes(kLZVNBlock.data(), 4);
  writer.le32(static_cast<std::uint32_t>(rawBytes));
  writer.le32(0);
  LZVNEmitter emitter(writer);
  for (const LZFSESequence& s : sequences) {
    if (s.matchLength == 0) {
      emitter.literals(source, s.literals);
    } else {
      emitter.step(source, s.literals, s.matchLength, s.distance);
    }
    source += std::size_t{s.literals} + s.matchLength;
  }
  emitter.end();
  if (!writer.overflowed()) writer.patchLE32(header + 8, static_cast<std::uint32_t>(writer.position() - header - 12));
}

// Writes the smallest of the block kinds that can hold the sequences: LZFSE, LZVN or raw.
void writeBlock(const std::uint8_t* source, std::span<const LZFSESequence> sequences, std::size_t rawBytes,
                EncoderScratch& scratch, LZFSEStreamWriter& writer) {
  const std::size_t start = writer.position();
  const std::size_t rawEnd = start + 8 + rawBytes;
  std::size_t best = rawEnd;
  int kind = 0;  // 0 raw, 1 LZFSE, 2 LZVN
  // Each attempt may only write up to the smallest block so far.
  writer.setLimit(best - 1);
  scratch.fse.write(source, sequences, writer);
  if (!writer.overflowed()) {
    best = writer.position();
    kind = 1;
  }
  if (fitsLZVN(sequences, rawBytes)) {
    // Written after the LZFSE block, then moved down when it is the smaller.
    const std::size_t lzfseEnd = kind == 1 ? best : start;
    writer.rewind(lzfseEnd);
    writer.setLimit(lzfseEnd + (best - start) - 1);
    writeLZVNBlock(source, sequences, rawBytes, writer);
    if (!writer.overflowed()) {
      const std::size_t size = writer.position() - lzfseEnd;
      if (lzfseEnd != start) std::memmove(writer.at(start), writer.at(lzfseEnd), size);
      best = start + size;
      kind = 2;
    }
  }
  writer.setLimit(writer.capacity());
  writer.rewind(kind == 0 ? start : best);
  if (kind == 0) {
    writer.bytes(kRawBlock.data(), 4);
    writer.le32(static_cast<std::uint32_t>(rawBytes));
    writer.bytes(source, rawBytes);
  }
}

}  // namespace

std::size_t lzfseEncode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
  LZFSEStreamWriter writer(destination.data(), destination.size());
  const std::size_t rawStream = lzfseEncodeBound(source.size());
  if (source.size() < kLZVNMinimumInput) return writeRawStream(source, writer);

  thread_local EncoderScratch scratch;
  scratch.finder.parse(source, scratch.sequences);
  const std::span<const LZFSESequence> sequences(scratch.sequences);
  std::size_t first = 0;
  std::size_t blockStart = 0;
  while (first < sequences.size() && !writer.overflowed()) {
    // A block takes sequences while it stays within the LZFSE limits.
    std::size_t triples = 0;
    std::size_t literals = 0;
    std::size_t rawBytes = 0;
    std::size_t last = first;
    while (last < sequences.size()) {
      const std::size_t moreTriples = FSEBlockEncoder::triplesOf(sequences[last]);
      if (last != first && (triples + moreTriples > FSEBlockEncoder::kMaximumTriples ||
                            literals + sequences[last].literals > FSEBlockEncoder::kMaximumLiterals)) {
        break;
      }
      triples += moreTriples;
      literals += sequences[last].literals;
      rawBytes += std::size_t{sequences[last].literals} + sequences[last].matchLength;
      ++last;
    }
    writeBlock(source.data() + blockStart, sequences.subspan(first, last - first), rawBytes, scratch, writer);
    first = last;
    blockStart += rawBytes;
  }
  writer.bytes(kEndOfStream.data(), 4);
  // Never longer than storing the input: the bound callers size their buffers by.
  if (writer.overflowed() || writer.position() > rawStream) return writeRawStream(source, writer);
  return writer.position();
}

std::vector<std::uint8_t> lzfseEncode(std::span<const std::uint8_t> source) {
  std::vector<std::uint8_t> output(lzfseEncodeBound(source.size()));
  output.resize(lzfseEncode(source, output));
  return output;
}

}  // namespace vesk::platform::compression
