/*
 * Decodes the payload of one LZVN block, a byte-oriented list of instructions that each carry
 * literals, a match or both. The first byte picks a class, the class yields a literal count, a
 * match length and perhaps a new distance, and one shared tail then checks and copies, literals
 * before match. The last distance is kept between instructions so that later matches can omit it.
 * Decoding succeeds only at an end instruction that closes the payload with the promised number of
 * bytes written.
 */
#include "platform/compression/LZFSEBlocks.h"

namespace vesk::platform::compression::detail {

using runtime::fail;

namespace {

// What the first byte of an instruction means.
enum class OpcodeClass : std::uint8_t {
  smallDistance,
  mediumDistance,
  largeDistance,
  previousDistance,
  smallLiteral,
  largeLiteral,
  smallMatch,
  largeMatch,
  noOperation,
  endOfStream,
  undefined,
};

// The order of the tests matters: whole values and ranges come before the low three bits, which
// mean something else inside those ranges. 0xA7, for example, is a medium distance although its
// low bits are 7.
constexpr OpcodeClass classify(std::uint8_t op) {
  if (op == 0x06) return OpcodeClass::endOfStream;
  if (op == 0x0E || op == 0x16) return OpcodeClass::noOperation;
  if (op == 0xE0) return OpcodeClass::largeLiteral;
  if (op > 0xE0 && op <= 0xEF) return OpcodeClass::smallLiteral;
  if (op == 0xF0) return OpcodeClass::largeMatch;
  if (op > 0xF0) return OpcodeClass::smallMatch;
  if (op >= 0xA0 && op <= 0xBF) return OpcodeClass::mediumDistance;
  if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF)) return OpcodeClass::undefined;
  const std::uint8_t low = op & 7;
  if (low == 7) return OpcodeClass::largeDistance;
  // Below 0x40 the literal count in the top two bits would be 0; a repeat without literals has its
  // own forms from 0xF0 up.
  if (low == 6) return op < 0x40 ? OpcodeClass::undefined : OpcodeClass::previousDistance;
  return OpcodeClass::smallDistance;
}

}  // namespace

runtime::Result<void, LZFSEDecodeError> decodeLZVN(std::span<const std::uint8_t> payload, std::uint32_t rawBytes,
                                                   OutputCursor& output) {
  const std::uint8_t* bytes = payload.data();
  const std::size_t size = payload.size();
  if (rawBytes > output.room()) return fail(LZFSEDecodeError::outputOverflow);
  // With the room checked first, `blockEnd` stays within the capacity. No copy passes it, so
  // `blockEnd - output.position` below cannot wrap.
  const std::size_t blockEnd = output.position + rawBytes;
  std::size_t at = 0;
  std::size_t distance = 0;  // none yet: the previous distance never carries across blocks

  while (true) {
    if (at >= size) return fail(LZFSEDecodeError::malformedBlock);  // ran out before the end instruction
    const std::uint8_t op = bytes[at];
    std::size_t literals = 0;
    std::size_t match = 0;
    std::size_t instruction = 1;
    bool setsDistance = false;
    std::size_t newDistance = 0;

    switch (classify(op)) {
      case OpcodeClass::endOfStream:
        // The end instruction is 8 bytes and the last thing in the payload.
        if (size - at != 8) return fail(LZFSEDecodeError::malformedBlock);
        // The position can only be short of `blockEnd` here, meaning the instructions produced
        // less than the header promised.
        if (output.position != blockEnd) return fail(LZFSEDecodeError::malformedBlock);
        return {};
      case OpcodeClass::noOperation:
        ++at;
        // Goes straight to the next instruction, leaving the remembered distance as it was.
        continue;
      case OpcodeClass::undefined:
        return fail(LZFSEDecodeError::malformedBlock);
      case OpcodeClass::smallLiteral:
        literals = op & 0x0F;
        break;
      case OpcodeClass::largeLiteral:
        if (size - at < 2) return fail(LZFSEDecodeError::malformedBlock);
        // The short form covers 1 to 15, so the extra byte counts from 16 and reaches 271.
        literals = static_cast<std::size_t>(bytes[at + 1]) + 16;
        instruction = 2;
        break;
      case OpcodeClass::smallMatch:
        match = op & 0x0F;
        break;
      case OpcodeClass::largeMatch:
        if (size - at < 2) return fail(LZFSEDecodeError::malformedBlock);
        match = static_cast<std::size_t>(bytes[at + 1]) + 16;
        instruction = 2;
        break;
      case OpcodeClass::mediumDistance: {
        if (size - at < 3) return fail(LZFSEDecodeError::malformedBlock);
        const std::uint16_t word = readLE16(bytes + at + 1);
        literals = (op >> 3) & 3;
        // The length has five bits, three in the opcode and two at the bottom of the word, giving
        // 3 to 34. For bytes AD 02 20 the word is 0x2002: 1 literal, match (5 << 2 | 2) + 3 = 25,
        // distance 0x2002 >> 2 = 2048.
        match = (static_cast<std::size_t>(op & 7) << 2 | (word & 3)) + 3;
        setsDistance = true;
        newDistance = word >> 2;
        instruction = 3;
        break;
      }
      case OpcodeClass::largeDistance:
        if (size - at < 3) return fail(LZFSEDecodeError::malformedBlock);
        literals = op >> 6;
        match = ((op >> 3) & 7) + 3;
        setsDistance = true;
        newDistance = readLE16(bytes + at + 1);
        instruction = 3;
        break;
      case OpcodeClass::smallDistance:
        if (size - at < 2) return fail(LZFSEDecodeError::malformedBlock);
        literals = op >> 6;
        match = ((op >> 3) & 7) + 3;
        setsDistance = true;
        // Low bits 6 and 7 belong to other classes, so the high part is at most 5 and the distance
        // at most 1535. Bytes 5A 10 give 1 literal, a match of 6 and distance 0x210 = 528.
        newDistance = static_cast<std::size_t>(op & 7) << 8 | bytes[at + 1];
        instruction = 2;
        break;
      case OpcodeClass::previousDistance:
        literals = op >> 6;
        // `setsDistance` stays false, so the match reuses the distance of an earlier instruction
        // in this block.
        match = ((op >> 3) & 7) + 3;
        break;
    }

    // Literals follow the whole instruction, distance bytes included, so `at` must pass it before
    // they are read.
    at += instruction;
    if (literals != 0) {
      if (size - at < literals) return fail(LZFSEDecodeError::malformedBlock);
      if (blockEnd - output.position < literals) return fail(LZFSEDecodeError::malformedBlock);
      if (output.room() < literals) return fail(LZFSEDecodeError::outputOverflow);
      output.append(bytes + at, literals);
      at += literals;
    }
    if (match != 0) {
      if (setsDistance) distance = newDistance;
      // The distance counts back from the end of everything written so far, this block's
      // literal included; 0 means "no distance yet" and is never valid.
      if (distance == 0 || distance > output.position) return fail(LZFSEDecodeError::malformedBlock);
      if (blockEnd - output.position < match) return fail(LZFSEDecodeError::malformedBlock);
      if (output.room() < match) return fail(LZFSEDecodeError::outputOverflow);
      output.copyMatch(distance, match);
    }
  }
}

}  // namespace vesk::platform::compression::detail
