#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::qualification {

// A 128-bit universally unique identifier, kept as its 16 bytes. Its text form is the standard
// hyphenated one (8-4-4-4-12 hexadecimal digits); parsing accepts either letter case and writing
// uses lower case.
class UUID {
 public:
  // The all-zero identifier.
  constexpr UUID() = default;
  explicit constexpr UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // None unless `text` is exactly 36 characters in the hyphenated form.
  static std::optional<UUID> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool isNil() const { return *this == UUID(); }
  std::string string() const;

  auto operator<=>(const UUID&) const = default;
  bool operator==(const UUID&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace vesk::qualification

template <>
struct std::hash<vesk::qualification::UUID> {
  std::size_t operator()(const vesk::qualification::UUID& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
