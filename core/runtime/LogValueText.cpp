#include "core/runtime/LogValueText.h"

#include <algorithm>

#include "core/runtime/TerminalSafeText.h"
#include "core/runtime/UTF8.h"

namespace vesk::runtime {

namespace {

std::string quoted(std::string_view value) {
  // Backslashes and quotes first: every backslash the escaping below writes is then its own.
  std::string escaped;
  escaped.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "\"" + terminalSafeText(escaped) + "\"";
}

}  // namespace

std::string logValueText(std::string_view value) {
  if (value.size() > kMaximumLogValueBytes) {
    // Cut before a character that would not fit whole; bytes that are not UTF-8 count one each.
    std::size_t kept = 0;
    while (kept < kMaximumLogValueBytes) {
      const std::size_t length = std::max<std::size_t>(1, utf8SequenceLength(value, kept));
      if (kept + length > kMaximumLogValueBytes) break;
      kept += length;
    }
    return quoted(value.substr(0, kept)) + "\u2026(" + std::to_string(value.size()) + " bytes)";
  }
  const bool bare = std::all_of(value.begin(), value.end(), [](char c) {
    return c > ' ' && c < 0x7f && c != '"' && c != '\\' && c != '=';
  });
  if (bare) return std::string(value);
  return quoted(value);
}

}  // namespace vesk::runtime
