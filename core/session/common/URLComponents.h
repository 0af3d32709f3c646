#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::session {

// A URL reference split into its RFC 3986 components, each kept exactly as written (percent
// escapes included). The split is strict so that what a rule checks is what a browser or the
// system would open: any byte outside the RFC's character set (spaces, backslashes, control
// characters, quotes, anything non-ASCII), a malformed percent escape, a scheme that does not
// start with a letter, a port that is not a number up to 65535, "[" or "]" outside an IP-literal
// host, and a second "#" all make the text no URL at all.
struct URLComponents {
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // none when the item has no "="

    friend bool operator==(const QueryItem&, const QueryItem&) = default;
  };

  std::optional<std::string> scheme;    // as written, without the ":"
  std::optional<std::string> user;      // present when the authority has "userinfo@"
  std::optional<std::string> password;  // present when the userinfo has a ":"
  std::optional<std::string> host;      // present when the URL has an authority ("//"); may be empty
  std::optional<int> port;              // present when a non-empty port follows the host
  std::string path;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // Splits `text`; none when it is not a valid URI reference.
  static std::optional<URLComponents> parse(std::string_view text);

  // The query's "&"-separated items in order, names and values percent-decoded. Empty when the
  // URL has no query. An item whose name or value does not decode to valid UTF-8 is left out.
  std::vector<QueryItem> queryItems() const;

  friend bool operator==(const URLComponents&, const URLComponents&) = default;
};

// Replaces every "%XX" escape by its byte. None when an escape is malformed or the result is
// not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace vesk::session
