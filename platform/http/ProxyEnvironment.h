#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QNetworkProxy;
class QUrl;

namespace vesk::platform::http {

// The proxy a connection goes through, chosen from the environment as Linux programs choose it:
// - https and wss URLs read `https_proxy`, then `HTTPS_PROXY`; http and ws URLs read `http_proxy`
//   (never `HTTP_PROXY`, which a CGI environment lets a request set); both then fall back to
//   `all_proxy` and `ALL_PROXY`. An empty variable counts as unset.
// - `no_proxy` (or `NO_PROXY`): a list of names separated by commas or spaces; "*" matches every
//   host, "example.com" and ".example.com" match that name and every name under it, an entry
//   with ":port" only that port. "localhost" and loopback addresses are always reached directly
//   (through a proxy they would name the proxy's own machine).
// - a proxy is written "[scheme://][user:password@]host[:port]": scheme "http" (the default; the
//   connection is tunnelled with CONNECT) or "socks5"/"socks5h"; the port defaults to 1080. User
//   and password are percent-decoded. Any other scheme, or a value that is not such a URL, makes
//   the choice `unusable`: the host refuses to connect rather than bypass a proxy the user set.
struct ProxyChoice {
  enum class Kind { direct, http, socks5, unusable };
  Kind kind = Kind::direct;
  std::string host;
  std::uint16_t port = 0;
  std::string user;      // secret-bearing: never log
  std::string password;  // never log
  std::string variable;  // the environment variable it came from, for messages

  bool operator==(const ProxyChoice&) const = default;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

ProxyChoice proxyFromEnvironment(std::string_view scheme, std::string_view host, int port,
                                 const EnvironmentLookup& environment);

// The choice for `url` from this process's environment, as a Qt proxy; none when it is unusable.
std::optional<QNetworkProxy> networkProxyFor(const QUrl& url, std::string* unusableVariable = nullptr);

}  // namespace vesk::platform::http
