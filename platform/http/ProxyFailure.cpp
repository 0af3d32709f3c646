#include "platform/http/ProxyFailure.h"

#include <QNetworkProxy>
#include <QString>

#include <string>

namespace vesk::platform::http {

std::optional<HttpError> proxyFailure(QAbstractSocket::SocketError error, const QNetworkProxy& proxy,
                                      const QString& socketText) {
  using E = QAbstractSocket::SocketError;
  const bool socks = proxy.type() == QNetworkProxy::Socks5Proxy;
  const std::string kind = socks ? "the SOCKS5 proxy " : "the proxy ";
  const std::string named = kind + proxy.hostName().toStdString() + ":" + std::to_string(proxy.port());
  const std::string said = " (" + socketText.toStdString() + ")";
  const bool credentialsGiven = !proxy.user().isEmpty();
  switch (error) {
    case E::ProxyAuthenticationRequiredError:
      if (credentialsGiven) {
        return HttpError{HttpError::Code::proxyCredentialsRefused,
                         named + " refused the user name and password the proxy variable gives" +
                             (socks ? std::string() : std::string(" (HTTP 407)"))};
      }
      if (socks) {
        return HttpError{HttpError::Code::proxyAuthenticationRequired,
                         named + " accepts none of the ways to sign in without a user name and password; give them "
                                 "in the proxy variable as socks5://user:password@host:port"};
      }
      return HttpError{HttpError::Code::proxyAuthenticationRequired,
                       named + " asks for a user name and password (HTTP 407); give them in the proxy variable as "
                               "http://user:password@host:port"};
    case E::SocketAccessError:
      // How the socket tells a CONNECT answered with 403 ("Proxy denied connection"); without a
      // proxy it is a local refusal, not the proxy's.
      if (proxy.type() != QNetworkProxy::HttpProxy && !socks) return std::nullopt;
      [[fallthrough]];
    case E::ProxyConnectionRefusedError:
      return HttpError{HttpError::Code::proxyFailed, named + " refused or denied the connection" + said};
    case E::ProxyConnectionClosedError:
      return HttpError{HttpError::Code::proxyFailed, named + " closed the connection" + said};
    case E::ProxyConnectionTimeoutError:
      return HttpError{HttpError::Code::proxyFailed, named + " did not answer in time" + said};
    case E::ProxyNotFoundError:
      return HttpError{HttpError::Code::proxyFailed, named + " cannot be found: its name does not resolve" + said};
    case E::ProxyProtocolError:
      return HttpError{HttpError::Code::proxyFailed, named + " answered in a way no proxy does" + said};
    default:
      return std::nullopt;
  }
}

}  // namespace vesk::platform::http
