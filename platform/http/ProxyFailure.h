#pragma once

#include <QAbstractSocket>

#include <optional>

#include "platform/http/HttpError.h"

class QNetworkProxy;
class QString;

namespace vesk::platform::http {

// What the proxy a connection went through did wrong, from the socket's error, for a request
// (`QtHttpClient`) and a WebSocket alike: whether it wants credentials none were given for
// (`proxyAuthenticationRequired`), refused those given (`proxyCredentialsRefused`; an HTTP proxy
// says so with 407, a SOCKS5 proxy by refusing every way to sign in), or refused, denied, dropped
// or never answered the connection, or has a name that does not resolve (`proxyFailed`). The
// description names the proxy by host and port (never its credentials) and carries the socket's
// own text ("Proxy denied connection"). None when the error is not the proxy's.
std::optional<HttpError> proxyFailure(QAbstractSocket::SocketError error, const QNetworkProxy& proxy,
                                      const QString& socketText);

}  // namespace vesk::platform::http
