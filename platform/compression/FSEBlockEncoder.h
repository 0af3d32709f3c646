#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/compression/LZFSESequence.h"
#include "platform/compression/LZFSEStreamWriter.h"

namespace vesk::platform::compression::detail {

// Writes LZFSE blocks with compressed frequency tables (bvx2): the sequences' literals coded by
// four interleaved FSE states over one 256-symbol table, their lengths and distances as FSE
// symbols plus raw extra bits, in the order a decoder reads them backwards.
class FSEBlockEncoder {
 public:
  // Limits of one block, as the format's own encoder keeps them (decoders allow 10,000 triples
  // and 40,000 literals).
  static constexpr std::size_t kMaximumTriples = 9'992;
  static constexpr std::size_t kMaximumLiterals = 39'984;

  // How many triples and literals a sequence adds to a block.
  static std::size_t triplesOf(const LZFSESequence& sequence) {
    // Literal runs go in pieces of at most 315 and matches in pieces of at most 2,359; the last
    // literal piece shares its triple with the first match piece.
    const std::size_t literalPieces = sequence.literals == 0 ? 0 : (sequence.literals - 1) / 315;
    const std::size_t matchPieces = sequence.matchLength == 0 ? 0 : (sequence.matchLength - 1) / 2'359;
    return literalPieces + 1 + matchPieces;
  }

  // Writes one block covering `sequences`, whose first literal is `source[0]`. Their matches may
  // reach into what earlier blocks produced; their triples and literals must be within the
  // limits above.
  void write(const std::uint8_t* source, std::span<const LZFSESequence> sequences, LZFSEStreamWriter& writer);

 private:
  // A triple with its symbols worked out once, for counting and for coding.
  struct Triple {
    std::uint32_t literals;
    std::uint32_t matchLength;
    std::uint32_t distanceExtra;  // the distance less its symbol's base; distance 0 repeats the previous one
    std::uint8_t lSymbol;
    std::uint8_t mSymbol;
    std::uint8_t dSymbol;
    std::uint8_t dExtraBits;
  };
  std::vector<Triple> triples_;
  std::vector<std::uint8_t> literals_;
  std::vector<std::uint8_t> literalPayload_;
  std::vector<std::uint8_t> lmdPayload_;
};

}  // namespace vesk::platform::compression::detail
