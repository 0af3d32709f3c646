/*
 * Reads the pressure file once and takes the total from its first line, giving no value on any
 * failure or unexpected form.
 */
#include "platform/system/CpuPressure.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string_view>

namespace vesk::platform::system {

std::optional<std::uint64_t> cpuWaitMicros(const std::filesystem::path& file) {
  // "some avg10=0.00 avg60=0.00 avg300=0.00 total=123456\nfull ...": both lines fit easily.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::array<char, 512> buffer{};
  const ssize_t length = ::read(descriptor, buffer.data(), buffer.size());
  ::close(descriptor);
  if (length <= 0) return std::nullopt;
  std::string_view text(buffer.data(), static_cast<std::size_t>(length));
  // Cuts off the "full" line, so its own total can never be taken for this one.
  text = text.substr(0, text.find('\n'));
  if (!text.starts_with("some ")) return std::nullopt;
  constexpr std::string_view kTotal = " total=";
  const std::size_t at = text.find(kTotal);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(at + kTotal.size());
  std::uint64_t total = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  // The number must reach the end of the line: "total=123456" gives 123456, while "total=12x", an
  // empty number or one too large for 64 bits gives none.
  if (error != std::errc() || end == digits.data() || end != digits.data() + digits.size()) return std::nullopt;
  return total;
}

}  // namespace vesk::platform::system
