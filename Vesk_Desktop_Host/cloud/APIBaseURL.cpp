/*
 * Parses the base address of the API, builds request and WebSocket addresses from it, and decides
 * which configured address may replace the production one. Joining works on a copy of the parsed
 * components and renders them back to text; the WebSocket form starts from that joined text and
 * swaps the scheme. Resolution falls back to production whenever a configured value is missing or
 * not accepted.
 */
#include "Vesk_Desktop_Host/cloud/APIBaseURL.h"

#include <vector>

namespace vesk::host {
namespace {

// The percent sign is not in the set, so text that is already escaped gets escaped again: "a%20b"
// becomes "a%2520b". Callers pass raw segments.
bool isSegmentCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                               // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':  // sub-delims
    case '+': case ',': case ';': case '=': case ':': case '@': return true;
    default: return false;
  }
}

std::string encodeSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 0x7F from turning negative, which would make the shift
  // below index outside kHex.
  for (unsigned char c : segment) {
    if (isSegmentCharacter(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string render(const session::URLComponents& url) {
  std::string out;
  if (url.scheme) out += *url.scheme + ":";
  // User, password and port are written only along with a host, since they have no place in a URL
  // without one.
  if (url.host) {
    out += "//";
    if (url.user) {
      out += *url.user;
      if (url.password) out += ":" + *url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

std::optional<APIBaseURL> APIBaseURL::parse(std::string_view text) {
  std::optional<session::URLComponents> components = session::URLComponents::parse(text);
  if (!components || !components->scheme) return std::nullopt;
  return APIBaseURL(std::move(*components), std::string(text));
}

// The result is dereferenced unchecked, so the production text must parse and have a scheme.
APIBaseURL APIBaseURL::production() { return *parse(kProductionText); }

// Slashes are normalised: a base path "/v1/" joined with "a//b/" gives "/v1/a/b/". Empty segments
// vanish, one trailing slash survives, and the base's query and fragment stay behind the new path.
std::string APIBaseURL::join(std::string_view path) const {
  session::URLComponents joined = components_;
  std::string& out = joined.path;
  while (!out.empty() && out.back() == '/') out.pop_back();
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!segment.empty()) out += "/" + encodeSegment(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!path.empty() && path.back() == '/') out += "/";
  return render(joined);
}

std::optional<std::string> APIBaseURL::webSocketURL(std::string_view path) const {
  std::optional<session::URLComponents> components = session::URLComponents::parse(join(path));
  if (!components) return std::nullopt;
  // Any scheme other than https, such as http for a local server, becomes the unencrypted ws.
  components->scheme = components->scheme == std::optional<std::string>("https") ? "wss" : "ws";
  std::string text = render(*components);
  if (!session::URLComponents::parse(text)) return std::nullopt;
  return text;
}

APIBaseURL resolveAPIBaseURL(const std::optional<runtime::PropertyValue>& value) {
  const std::string* text = value ? value->stringValue() : nullptr;
  if (!text) return APIBaseURL::production();
  std::optional<APIBaseURL> url = APIBaseURL::parse(*text);
  if (!url) return APIBaseURL::production();
  if (url->scheme() == "https") return *url;
  if (url->scheme() == "http" && url->host() == "localhost") return *url;
  return APIBaseURL::production();
}

APIBaseURL resolveAPIBaseURL() {
#ifdef VESK_API_BASE_URL
  // An empty configured value counts as none.
  constexpr std::string_view kConfigured = VESK_API_BASE_URL;
  if (!kConfigured.empty()) return resolveAPIBaseURL(runtime::PropertyValue(kConfigured));
#endif
  return resolveAPIBaseURL(std::nullopt);
}

}  // namespace vesk::host
