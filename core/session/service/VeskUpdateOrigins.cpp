#include "core/session/service/VeskUpdateOrigins.h"

#include "core/session/common/URLComponents.h"

#include <algorithm>

namespace vesk::session {
namespace {

std::string lowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool isDNSName(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

bool isOnDomain(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool VeskUpdateOrigins::admits(std::string_view url) const {
  const auto components = URLComponents::parse(url);
  if (!components) return false;
  if (!components->scheme || lowercased(*components->scheme) != "https") return false;
  if (!components->host) return false;
  const std::string host = lowercased(*components->host);
  if (!isDNSName(host)) return false;
  const bool official = isOnDomain(host, lowercased(primaryDomain)) || isOnDomain(host, lowercased(secondaryDomain)) ||
                        (!storeHost.empty() && host == lowercased(storeHost));
  if (!official) return false;
  return !components->user && !components->password;
}

}  // namespace vesk::session
