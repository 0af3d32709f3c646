/*
 * Splits a URL reference by cutting pieces off one string view and checks each piece against the
 * characters allowed in it. URLComponents::parse first screens the whole text, then removes
 * fragment, query, scheme and authority in that order, and what is left is the path. That order
 * matters, because the later delimiters may appear as plain data inside the earlier pieces.
 * Parsing leaves escapes untouched; they are decoded only by percentDecode, which queryItems
 * applies after splitting so that an escaped "&" or "=" stays data.
 */
#include "core/session/common/URLComponents.h"

#include <cstdint>

#include "core/runtime/UTF8.h"

namespace vesk::session {
namespace {

// Plain ASCII ranges keep these tests independent of the locale and well defined for bytes above
// 127, which may be negative as char.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
// "%" is absent on purpose: consistsOf handles escapes before it asks a predicate like this one.
bool isPChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// Call only after isHex has accepted `c`; anything that is neither a digit nor a lowercase letter
// is taken as uppercase.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when every byte of `text` is allowed by `allowed` or starts a well-formed "%XX" escape.
template <class Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two more characters must follow. In "%4" the index 0 + 2 reaches the size 2 and is
      // refused; in "%41" the size is 3 and it passes.
      if (i + 2 >= text.size()) return false;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      // Skips the two hex digits; the loop's own increment steps over the last of them.
      i += 2;
      continue;
    }
    if (!allowed(c)) return false;
  }
  return true;
}

bool isValidScheme(std::string_view s) {
  // An empty scheme, as in ":x", is refused here, which also keeps front() off an empty view.
  if (s.empty() || !isAlpha(s.front())) return false;
  for (char c : s) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool isValidIPLiteral(std::string_view s) {
  // "[" ( IPv6address / IPvFuture ) "]": checked for its alphabet, which is what keeps the host
  // unambiguous; the address itself is left to the resolver.
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  // Checked character by character instead of through consistsOf, so a "%" inside the brackets is
  // refused.
  for (char c : s.substr(1, s.size() - 2)) {
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
  }
  return true;
}

// Fills `out` as it goes, so after a false return it may hold a user or host already; parse then
// discards it whole.
bool parseAuthority(std::string_view authority, URLComponents& out) {
  std::string_view hostPort = authority;
  // Splits at the first "@". In "a@b@c" the host part becomes "b@c", which is refused because "@"
  // is not allowed in a host, so there is no doubt about which host is meant.
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    auto userinfoChar = [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; };
    if (!consistsOf(userinfo, userinfoChar)) return false;
    // Only the first ":" separates, so "u:p:q" gives user "u" and password "p:q".
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      out.user = std::string(userinfo.substr(0, colon));
      out.password = std::string(userinfo.substr(colon + 1));
    } else {
      out.user = std::string(userinfo);
    }
  }

  std::string_view host = hostPort;
  std::optional<std::string_view> port;
  // An IP literal contains colons of its own, so it is cut at "]" before a port is looked for:
  // "[::1]:80" gives host "[::1]" and port "80".
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(0, close + 1);
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    if (!isValidIPLiteral(host)) return false;
  } else {
    // With "a:b:80" the last colon leaves host "a:b", and the check below then refuses the
    // remaining colon.
    if (auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
    }
    auto regNameChar = [](char c) { return isUnreserved(c) || isSubDelim(c); };
    if (!consistsOf(host, regNameChar)) return false;
  }
  out.host = std::string(host);

  // "host:" is accepted and leaves the port unset.
  if (port && !port->empty()) {
    // Five digits keep the sum at 99999 or less, so the int cannot overflow before the range
    // check. Leading zeros count toward the length: "00080" is port 80, "000080" is refused.
    if (port->size() > 5) return false;
    int value = 0;
    for (char c : *port) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    out.port = value;
  }
  return true;
}

}  // namespace

// A "+" stays a "+" and is not read as a space.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    // For "%41" this is 4 * 16 + 1 = 65, the letter A.
    decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  // Checked on the whole result because one character may span several escapes: "%E3%81%82" is
  // valid together, while "%E3" alone is not.
  if (!runtime::isValidUTF8(decoded)) return std::nullopt;
  return decoded;
}

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
  // Only the RFC's own characters may appear anywhere; each component narrows this further.
  for (char c : text) {
    const bool allowed = isUnreserved(c) || isSubDelim(c) || c == '%' || c == ':' || c == '/' || c == '?' ||
                         c == '#' || c == '[' || c == ']' || c == '@';
    if (!allowed) return std::nullopt;
  }

  URLComponents out;
  std::string_view rest = text;

  // Cut first because a fragment may contain "?", "/" and ":". For "a?b#c?d" the fragment is "c?d"
  // and the query "b". A second "#" fails the character check.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    auto fragmentChar = [](char c) { return isPChar(c) || c == '/' || c == '?'; };
    if (!consistsOf(fragment, fragmentChar)) return std::nullopt;
    out.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  // Cut before the scheme and authority are sought, so a ":" or "//" in the query cannot be
  // mistaken for theirs.
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    auto queryChar = [](char c) { return isPChar(c) || c == '/' || c == '?'; };
    if (!consistsOf(query, queryChar)) return std::nullopt;
    out.query = std::string(query);
    rest = rest.substr(0, question);
  }

  // A scheme is the text before the first ":" when no "/" comes earlier. In a reference without
  // a scheme the first path segment may not hold a ":", so a bad scheme is not a path either.
  const auto colon = rest.find(':');
  // In "/a:b" the slash comes first, so the colon belongs to the path.
  const auto slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    const std::string_view scheme = rest.substr(0, colon);
    if (!isValidScheme(scheme)) return std::nullopt;
    out.scheme = std::string(scheme);
    rest = rest.substr(colon + 1);
  }

  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest = rest.substr(2);
    const auto pathStart = rest.find('/');
    // Without a later "/" the authority takes all that remains and the path is empty. Otherwise
    // the path keeps its leading slash.
    const std::string_view authority = rest.substr(0, pathStart);
    if (!parseAuthority(authority, out)) return std::nullopt;
    rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  }

  auto pathChar = [](char c) { return isPChar(c) || c == '/'; };
  // Brackets passed the first screen for the sake of IP literals and are refused here in a path.
  if (!consistsOf(rest, pathChar)) return std::nullopt;
  out.path = std::string(rest);
  return out;
}

std::vector<URLComponents::QueryItem> URLComponents::queryItems() const {
  std::vector<QueryItem> items;
  if (!query) return items;
  std::string_view rest = *query;
  // Runs at least once, so an empty query gives one item with an empty name, and "a=1&&b" gives
  // three items, the middle one empty.
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    // Only the first "=" separates: "a=b=c" gives name "a" and value "b=c".
    const auto equals = item.find('=');
    auto name = percentDecode(item.substr(0, equals));
    std::optional<std::string> value;
    // `valid` tells a value that failed to decode from one that was not there, since both leave
    // `value` empty. "a=%FF" is dropped, while "a" is kept without a value.
    bool valid = name.has_value();
    if (equals != std::string_view::npos) {
      value = percentDecode(item.substr(equals + 1));
      valid = valid && value.has_value();
    }
    if (valid) items.push_back({std::move(*name), std::move(value)});
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return items;
}

}  // namespace vesk::session
