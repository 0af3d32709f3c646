#pragma once

// Block decoders shared by the stream decoder; not part of the library's public face.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/runtime/Result.h"
#include "platform/compression/LZFSEDecoder.h"

namespace vesk::platform::compression::detail {

// The destination of a whole stream. Matches may reach back into anything written so far,
// whichever block wrote it, so the cursor covers the whole output.
struct OutputCursor {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  std::size_t position = 0;

  std::size_t room() const { return capacity - position; }

  // Appends `count` bytes from `source`; the caller has checked the room.
  void append(const std::uint8_t* source, std::size_t count) {
    if (count != 0) std::memcpy(data + position, source, count);
    position += count;
  }

  // Appends `length` bytes each equal to the byte `distance` before it. An overlapping copy
  // (distance < length) repeats the pattern, exactly as a forward byte loop does; the caller has
  // checked 1 <= distance <= position and the room.
  void copyMatch(std::size_t distance, std::size_t length) {
    std::uint8_t* target = data + position;
    const std::uint8_t* from = target - distance;
    if (distance >= length) {
      std::memcpy(target, from, length);
    } else if (distance >= 8) {
      std::size_t done = 0;
      for (; done + 8 <= length; done += 8) std::memcpy(target + done, from + done, 8);
      for (; done < length; ++done) target[done] = from[done];
    } else {
      for (std::size_t i = 0; i < length; ++i) target[i] = from[i];
    }
    position += length;
  }
};

inline std::uint32_t readLE32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::uint16_t readLE16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint64_t readLE64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(readLE32(bytes)) | static_cast<std::uint64_t>(readLE32(bytes + 4)) << 32;
}

// Runs the LZVN opcode stream `payload` (the bytes after a bvxn header), which must produce
// exactly `rawBytes` bytes and end with the end-of-stream instruction as its last 8 bytes.
[[nodiscard]] runtime::Result<void, LZFSEDecodeError> decodeLZVN(std::span<const std::uint8_t> payload,
                                                               std::uint32_t rawBytes, OutputCursor& output);

// Decodes one bvx1 (`compressedTables` false) or bvx2 block starting at its magic; `input`
// runs to the end of the stream. Returns the number of input bytes the block occupies.
[[nodiscard]] runtime::Result<std::size_t, LZFSEDecodeError> decodeFSEBlock(std::span<const std::uint8_t> input,
                                                                           bool compressedTables,
                                                                           OutputCursor& output);

}  // namespace vesk::platform::compression::detail
