#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk::platform::compression::detail {

// Appends to the destination of a stream up to a limit; once something does not fit it stops
// writing and remembers that, so the caller checks once at the end of a block.
class LZFSEStreamWriter {
 public:
  LZFSEStreamWriter(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  std::size_t position() const { return at_; }
  std::size_t capacity() const { return capacity_; }
  bool overflowed() const { return overflowed_; }
  std::uint8_t* at(std::size_t position) { return data_ + position; }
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
  void le64(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) byte(static_cast<std::uint8_t>(value >> shift));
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

}  // namespace vesk::platform::compression::detail
