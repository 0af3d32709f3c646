#include "core/session/service/PairingCredential.h"

#include "core/session/common/URLComponents.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesk::session {
namespace {

// Removes Unicode white space and line breaks (U+3000 and U+00A0 included) from both ends.
// Stops at the first byte sequence that is not UTF-8.
std::string_view trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool isSixASCIIDigits(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view withoutSlashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Splits at the first "#" that follows a non-empty piece, dropping empty pieces, so that at
// most two pieces result ("#a#b" gives "a" and "b"; "a##b" gives "a" and "#b").
std::vector<std::string_view> splitOnceAtHash(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') continue;
    if (i > start) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
      break;
    }
    start = i + 1;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

enum class LinkOutcome { notALink, refused, accepted };

LinkOutcome readLink(std::string_view text, std::optional<PairingCredential>& out) {
  const auto url = URLComponents::parse(text);
  if (!url || url->scheme != "vesk" || !url->host) return LinkOutcome::notALink;
  if (percentDecode(*url->host) != "pair") return LinkOutcome::notALink;
  const auto items = url->queryItems();
  const auto secretItem =
      std::find_if(items.begin(), items.end(), [](const auto& item) { return item.name == "secret"; });
  if (secretItem == items.end() || !secretItem->value) return LinkOutcome::notALink;

  const auto path = percentDecode(url->path);
  if (!path) return LinkOutcome::refused;
  const std::string_view pairingID = withoutSlashes(*path);
  if (!isUUIDString(pairingID) || secretItem->value->empty()) return LinkOutcome::refused;
  out = PairingCredential::scoped(std::string(pairingID), *secretItem->value);
  return LinkOutcome::accepted;
}

}  // namespace

bool isUUIDString(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<PairingCredential> PairingCredential::parse(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (isSixASCIIDigits(t)) return shortCode(std::string(t));

  std::optional<PairingCredential> link;
  switch (readLink(t, link)) {
    case LinkOutcome::accepted: return link;
    case LinkOutcome::refused: return std::nullopt;
    case LinkOutcome::notALink: break;
  }

  const auto pieces = splitOnceAtHash(t);
  if (pieces.size() != 2 || !isUUIDString(pieces[0]) || !isSixASCIIDigits(pieces[1])) return std::nullopt;
  return scoped(std::string(pieces[0]), std::string(pieces[1]));
}

}  // namespace vesk::session
