#include "Vesk_Desktop_Host/app/HeadlessStatusLine.h"

#include <cstdint>

namespace vesk::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string textOrNone(const std::optional<std::string>& text) {
  return text ? HeadlessStatusLine::printable(*text) : std::string("none");
}

// The length of the well-formed UTF-8 sequence at `text[i]`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t next = byte(i + k);
    const std::uint8_t min = k == 1 ? low : 0x80;
    const std::uint8_t max = k == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
  }
  return length;
}

bool isControl(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  if (length == 1) return byte(i) < 0x20 || byte(i) == 0x7F;
  // C1 controls U+0080..U+009F, and the line and paragraph separators U+2028, U+2029.
  if (length == 2) return byte(i) == 0xC2 && byte(i + 1) <= 0x9F;
  return length == 3 && byte(i) == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9);
}

}  // namespace

std::string HeadlessStatusLine::printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else if (isControl(text, i, length)) {
      out += kReplacement;
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string HeadlessStatusLine::format() const {
  return "status phase=" + printable(phase) + " paired=" + (paired ? "true" : "false") +
         " session=" + (sessionActive ? "active" : "none") + " device=" + textOrNone(device) +
         " ending=" + (ending ? "true" : "false") + " presence=" + (presenceListening ? "listening" : "idle") +
         " finding=" + textOrNone(finding) + " secrets=" + (secretStoreUnavailable ? "unavailable" : "available") +
         " display=" + (displayUnavailable ? "unavailable" : "available") +
         " registration=" + textOrNone(registrationError) + " error=" + textOrNone(pairingError);
}

}  // namespace vesk::host
