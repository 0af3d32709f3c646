#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::runtime {

// A 16-byte UUID. Its text form, wherever it enters signed data, signaling messages or request
// bodies, is the canonical upper-case 8-4-4-4-12 form of 36 characters.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Accepts the 36-character hyphenated form in either letter case; nothing else.
  static std::optional<Uuid> parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid out;
    size_t byte = 0;
    for (size_t i = 0; i < 36;) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (text[i] != '-') return std::nullopt;
        ++i;
        continue;
      }
      const int hi = hexValue(text[i]);
      const int lo = hexValue(text[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
      i += 2;
    }
    return out;
  }

  // A version-4 UUID from 16 random bytes supplied by the caller.
  static Uuid fromRandomBytes(std::array<std::uint8_t, 16> random) {
    random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);
    random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);
    return Uuid{random};
  }

  std::string uppercaseString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
      out.push_back(kDigits[bytes[i] >> 4]);
      out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
  }

  std::string lowercaseString() const {
    std::string out = uppercaseString();
    for (char& c : out) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  bool isZero() const {
    for (auto b : bytes) {
      if (b) return false;
    }
    return true;
  }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
};

}  // namespace vesk::runtime

template <>
struct std::hash<vesk::runtime::Uuid> {
  std::size_t operator()(const vesk::runtime::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;  // FNV-1a over the 16 bytes
    for (auto b : id.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
