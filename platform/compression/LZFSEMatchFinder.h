#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/compression/LZFSESequence.h"

namespace vesk::platform::compression::detail {

// Greedy parse of a whole input into literal runs and matches, for both LZVN and LZFSE blocks.
// Candidates come from the previous match's distance (screen pictures repeat a pixel or a row
// again and again) and from a hash of 4 bytes with the 4 most recent positions per bucket.
// Matches are at least 4 bytes, start before the last 8 input bytes and reach at most
// `kMaximumDistance` back, anywhere in the input before them.
//
// A sequence never holds more than `kMaximumLiteralRun` literals or a match longer than
// `kMaximumMatchRun`, so a block writer can close its block between any two sequences.
class LZFSEMatchFinder {
 public:
  static constexpr std::size_t kMaximumDistance = 262'139;  // the largest distance an LZFSE triple carries
  static constexpr std::size_t kMaximumLiteralRun = 4'096;
  static constexpr std::size_t kMaximumMatchRun = 235'900;

  LZFSEMatchFinder();

  // Replaces `sequences` by the parse of `source`; the literals and match lengths add up to its size.
  void parse(std::span<const std::uint8_t> source, std::vector<LZFSESequence>& sequences);

 private:
  // Bucket slots hold `base_` + position + 1, 0 for never used. Each parse moves `base_` on by
  // more than the largest distance, so what earlier parses left behind reads as too far back
  // and the table is cleared only when the positions would run out of 32 bits.
  std::vector<std::uint32_t> slots_;
  std::uint64_t base_ = 0;
};

}  // namespace vesk::platform::compression::detail
