#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vesk::fakecloud {

// One HTTP reply of the fake service: a status and a JSON body (empty for no body).
struct FakeCloudReply {
  int status = 200;
  QByteArray body;

  static FakeCloudReply json(int status, const QJsonObject& object) {
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
  }
  // The service's failure shape: {"error": code}.
  static FakeCloudReply error(int status, const QString& code) { return json(status, QJsonObject{{"error", code}}); }
  static FakeCloudReply noContent() { return {204, {}}; }
  static FakeCloudReply raw(int status, QByteArray body) { return {status, std::move(body)}; }
};

}  // namespace vesk::fakecloud
