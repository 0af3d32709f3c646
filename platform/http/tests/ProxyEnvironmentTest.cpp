#include "platform/http/ProxyEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vesk::platform::http {
namespace {

using Kind = ProxyChoice::Kind;

// Verify that the proxy is chosen from the environment as Linux programs choose it.
TEST(ProxyEnvironmentTest, VerifyThatTheEnvironmentChoosesTheProxy) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* scheme;
    const char* host;
    Kind kind;
    const char* proxyHost = "";
    int proxyPort = 0;
    const char* variable = "";
  };
  const Case cases[] = {
      {"nothing set", {}, "https", "api.example.com", Kind::direct},
      {"https_proxy", {{"https_proxy", "http://proxy.lan:3128"}}, "https", "api.example.com", Kind::http, "proxy.lan",
       3128, "https_proxy"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "proxy.lan:8080"}}, "wss", "api.example.com", Kind::http, "proxy.lan", 8080,
       "HTTPS_PROXY"},
      {"lower case first", {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}}, "https", "x.example", Kind::http, "a", 1,
       "https_proxy"},
      {"all_proxy as fallback", {{"all_proxy", "socks5h://s.lan"}}, "https", "x.example", Kind::socks5, "s.lan", 1080,
       "all_proxy"},
      {"ALL_PROXY", {{"ALL_PROXY", "socks5://s.lan:9050"}}, "wss", "x.example", Kind::socks5, "s.lan", 9050,
       "ALL_PROXY"},
      {"http_proxy is not for https", {{"http_proxy", "p:1"}}, "https", "x.example", Kind::direct},
      {"http_proxy for ws", {{"http_proxy", "p:1"}}, "ws", "x.example", Kind::http, "p", 1, "http_proxy"},
      {"HTTP_PROXY never", {{"HTTP_PROXY", "p:1"}}, "http", "x.example", Kind::direct},
      {"empty counts as unset", {{"https_proxy", ""}, {"all_proxy", "p:2"}}, "https", "x.example", Kind::http, "p", 2,
       "all_proxy"},
      {"no_proxy name", {{"https_proxy", "p:1"}, {"no_proxy", "other.com, example.com"}}, "https", "api.example.com",
       Kind::direct},
      {"no_proxy dot", {{"https_proxy", "p:1"}, {"NO_PROXY", ".example.com"}}, "https", "example.com", Kind::direct},
      {"no_proxy is not a substring", {{"https_proxy", "p:1"}, {"no_proxy", "ample.com"}}, "https", "example.com",
       Kind::http, "p", 1, "https_proxy"},
      {"no_proxy star", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, "https", "x.example", Kind::direct},
      {"no_proxy other port", {{"https_proxy", "p:1"}, {"no_proxy", "x.example:8443"}}, "https", "x.example",
       Kind::http, "p", 1, "https_proxy"},
      {"no_proxy same port", {{"https_proxy", "p:1"}, {"no_proxy", "x.example:443"}}, "https", "x.example",
       Kind::direct},
      {"loopback is direct", {{"https_proxy", "p:1"}, {"http_proxy", "p:1"}}, "http", "localhost", Kind::direct},
      {"loopback address", {{"https_proxy", "p:1"}}, "https", "127.0.0.1", Kind::direct},
      {"unknown scheme", {{"https_proxy", "https://p:1"}}, "https", "x.example", Kind::unusable, "", 0, "https_proxy"},
      {"not a URL", {{"https_proxy", "http://p:1/path?q"}}, "https", "x.example", Kind::unusable, "", 0,
       "https_proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyChoice choice = proxyFromEnvironment(c.scheme, c.host, 443, [&c](const char* name) {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(choice.kind, c.kind);
    if (c.kind == Kind::http || c.kind == Kind::socks5) {
      EXPECT_EQ(choice.host, c.proxyHost);
      EXPECT_EQ(choice.port, c.proxyPort);
    }
    if (c.kind != Kind::direct) {
      EXPECT_EQ(choice.variable, c.variable);
    }
  }
}

TEST(ProxyEnvironmentTest, VerifyThatCredentialsArePercentDecoded) {
  const ProxyChoice choice = proxyFromEnvironment("https", "x.example", 443, [](const char* name) {
    return std::string(name) == "https_proxy" ? std::optional<std::string>("http://us%40er:p%3Ass@p.lan:3128")
                                              : std::nullopt;
  });
  EXPECT_EQ(choice.kind, Kind::http);
  EXPECT_EQ(choice.user, "us@er");
  EXPECT_EQ(choice.password, "p:ss");
}

}  // namespace
}  // namespace vesk::platform::http
