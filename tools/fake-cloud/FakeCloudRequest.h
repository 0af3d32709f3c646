#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <optional>

namespace vesk::fakecloud {

// A request as the fake service received it. Header names are kept exactly as sent, so tests
// can check how a client spells them.
struct FakeCloudRequest {
  std::uint64_t sequence = 0;  // 1 for the first request the server received, then 2, ...
  QString route;   // the route it matched, e.g. "POST /v1/pairings/<arg>/claim"
  QString method;  // "GET", "POST", ...
  QString path;    // the request path as received
  QString argument;  // the "<arg>" part of the path, when the route has one
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Set when the client closed the connection before the reply was written (a cancelled or
  // timed-out caller).
  bool closedBeforeReply = false;

  // The first header of that name, compared without letter case.
  std::optional<QByteArray> header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
  }
  // The token of an "authorization: Bearer <token>" header, when there is one.
  std::optional<QString> bearerToken() const {
    const auto value = header("authorization");
    if (!value || !value->startsWith("Bearer ")) return std::nullopt;
    return QString::fromUtf8(value->mid(7));
  }
  // The body as a JSON object; none when it is not one.
  std::optional<QJsonObject> jsonObject() const;
};

}  // namespace vesk::fakecloud
