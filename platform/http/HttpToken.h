#pragma once

#include <algorithm>
#include <string_view>

namespace vesk::platform::http {

// The characters of an HTTP token (a method, a header name): letters, digits and
// !#$%&'*+-.^_`|~. One rule for what the host sends and what it accepts.
constexpr bool isHttpTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A token is one or more token characters.
constexpr bool isHttpToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isHttpTokenCharacter);
}

}  // namespace vesk::platform::http
