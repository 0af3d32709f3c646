#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::wire {

// A 128-bit identifier kept as its 16 bytes in the order of its hexadecimal text (byte 0 is the
// first two hex digits), which is also the order an Envelope's session bytes use. Text is the
// hyphenated 8-4-4-4-12 form; parsing accepts either letter case and writing uses upper case.
class UUID {
 public:
  constexpr UUID() = default;  // the all-zero identifier
  explicit constexpr UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // None unless `text` is exactly 36 characters in the hyphenated form.
  static std::optional<UUID> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::string uuidString() const;

  auto operator<=>(const UUID&) const = default;
  bool operator==(const UUID&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace vesk::wire

template <>
struct std::hash<vesk::wire::UUID> {
  std::size_t operator()(const vesk::wire::UUID& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
