#pragma once

// The tablet's calls to the service's REST API, and the event loop they wait in.

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>

namespace vesk::simpad {

// Runs the Qt event loop until `done` answers true or `timeoutMs` passes; answers `done()`.
bool runUntil(const std::function<bool()>& done, int timeoutMs);

struct Reply {
  int status = 0;
  QJsonObject body;
};

// One JSON request, bearing `token` when it is not empty; waits for the reply (at most 20 s).
Reply call(QNetworkAccessManager& network, const QString& base, const QString& method, const QString& path,
           const QString& token, const QJsonObject& body = {});

}  // namespace vesk::simpad
