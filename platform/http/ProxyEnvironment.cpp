#include "platform/http/ProxyEnvironment.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

#include "platform/http/HttpRequest.h"

namespace vesk::platform::http {
namespace {

std::optional<std::string> firstSet(const EnvironmentLookup& environment, std::initializer_list<const char*> names,
                                    std::string& variable) {
  for (const char* name : names) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) {
      variable = name;
      return value;
    }
  }
  return std::nullopt;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1" || host == "[::1]") return true;
  return host.starts_with("127.") && std::all_of(host.begin(), host.end(), [](char c) {
           return c == '.' || (c >= '0' && c <= '9');
         });
}

// True when an entry of no_proxy covers `host`:`port`.
bool bypasses(std::string_view list, const std::string& host, int port) {
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find_first_of(", \t", at), list.size());
    std::string entry = HttpRequest::lowerCase(list.substr(at, end - at));
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An entry's port: after the last ':' of a name, or after "]" of a bracketed address.
    std::optional<int> entryPort;
    const std::size_t colon = entry.rfind(':');
    const bool bracketed = entry.starts_with('[');
    if (colon != std::string::npos && (bracketed ? entry.find(']') < colon : entry.find(':') == colon)) {
      const std::string digits = entry.substr(colon + 1);
      if (!digits.empty() && digits.size() <= 5 && std::all_of(digits.begin(), digits.end(), ::isdigit)) {
        entryPort = std::atoi(digits.c_str());
      }
      entry.resize(colon);
    }
    if (bracketed && entry.size() >= 2 && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.empty() || (entryPort && *entryPort != port)) continue;
    if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                          host[host.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyChoice proxyFromEnvironment(std::string_view scheme, std::string_view rawHost, int port,
                                 const EnvironmentLookup& environment) {
  std::string host = HttpRequest::lowerCase(rawHost);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (isLoopback(host)) return {};
  std::string variable;
  if (std::optional<std::string> list = firstSet(environment, {"no_proxy", "NO_PROXY"}, variable);
      list && bypasses(*list, host, port)) {
    return {};
  }
  const bool secure = scheme == "https" || scheme == "wss";
  std::optional<std::string> value =
      secure ? firstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, variable)
             : firstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"}, variable);
  if (!value) return {};

  ProxyChoice choice;
  choice.variable = variable;
  choice.kind = ProxyChoice::Kind::unusable;
  std::string text = *value;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || (url.path() != "" && url.path() != "/") || url.hasQuery()) {
    return choice;
  }
  const QString proxyScheme = url.scheme().toLower();
  if (proxyScheme == "http") {
    choice.kind = ProxyChoice::Kind::http;
  } else if (proxyScheme == "socks5" || proxyScheme == "socks5h") {
    choice.kind = ProxyChoice::Kind::socks5;
  } else {
    return choice;
  }
  choice.host = url.host().toStdString();
  choice.port = static_cast<std::uint16_t>(url.port(1080));
  choice.user = url.userName(QUrl::FullyDecoded).toStdString();
  choice.password = url.password(QUrl::FullyDecoded).toStdString();
  return choice;
}

std::optional<QNetworkProxy> networkProxyFor(const QUrl& url, std::string* unusableVariable) {
  const EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const int defaultPort = url.scheme() == "https" || url.scheme() == "wss" ? 443 : 80;
  const ProxyChoice choice =
      proxyFromEnvironment(url.scheme().toStdString(), url.host().toStdString(), url.port(defaultPort), environment);
  switch (choice.kind) {
    case ProxyChoice::Kind::direct: return QNetworkProxy(QNetworkProxy::NoProxy);
    case ProxyChoice::Kind::unusable:
      if (unusableVariable) *unusableVariable = choice.variable;
      return std::nullopt;
    case ProxyChoice::Kind::http:
    case ProxyChoice::Kind::socks5: break;
  }
  return QNetworkProxy(choice.kind == ProxyChoice::Kind::http ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy,
                       QString::fromStdString(choice.host), choice.port, QString::fromStdString(choice.user),
                       QString::fromStdString(choice.password));
}

}  // namespace vesk::platform::http
