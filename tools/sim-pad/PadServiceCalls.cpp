/*
 * Makes asynchronous work look synchronous by pumping the Qt event loop on the calling thread, so
 * other handlers there can run during a wait.
 */
#include "tools/sim-pad/PadServiceCalls.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace vesk::simpad {

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  // Asked once more, so a condition met during the last pass counts even if the deadline has
  // expired.
  return done();
}

Reply call(QNetworkAccessManager& network, const QString& base, const QString& method, const QString& path,
           const QString& token, const QJsonObject& body) {
  QNetworkRequest request(QUrl(base + path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  if (!token.isEmpty()) request.setRawHeader("authorization", ("Bearer " + token).toUtf8());
  request.setTransferTimeout(15000);
  QNetworkReply* reply = method == "GET" ? network.get(request)
                                         : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
  runUntil([&] { return reply->isFinished(); }, 20000);
  Reply out;
  // Without an HTTP response the attribute is invalid and the status becomes 0; a body that is not
  // a JSON object becomes an empty one.
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.body = QJsonDocument::fromJson(reply->readAll()).object();
  reply->deleteLater();
  return out;
}


}  // namespace vesk::simpad
