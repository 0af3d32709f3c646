#include "core/runtime/LogValueText.h"

#include <algorithm>

#include "core/runtime/TerminalSafeText.h"

namespace vesk::runtime {

std::string logValueText(std::string_view value) {
  const bool bare = std::all_of(value.begin(), value.end(), [](char c) {
    return c > ' ' && c < 0x7f && c != '"' && c != '\\' && c != '=';
  });
  if (bare) return std::string(value);
  // Backslashes and quotes first: every backslash the escaping below writes is then its own.
  std::string escaped;
  escaped.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "\"" + terminalSafeText(escaped) + "\"";
}

}  // namespace vesk::runtime
