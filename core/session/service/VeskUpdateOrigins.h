#pragma once

#include <string>
#include <string_view>

namespace vesk::session {

// The official origins from which update links are accepted: any host on either product web
// domain (the domain itself or a subdomain), or exactly the application store's web host.
// Defaults are the product's own; deployments may configure others with the same meaning.
struct VeskUpdateOrigins {
  std::string primaryDomain = "vesk.app";
  std::string secondaryDomain = "vesk.dev";
  std::string storeHost = "apps.apple.com";

  // True when `url` is an https URL on an official host without a user name or password. The
  // host is matched as a browser would open it: letter case is ignored, and a host that is not
  // a plain DNS name (percent escapes, IP literals, stray characters) is never official. Port,
  // path, query and fragment are not examined.
  bool admits(std::string_view url) const;
};

}  // namespace vesk::session
