/*
 * Parses the body afresh on each call; an empty body, malformed JSON or a top-level array such as
 * [1] gives none.
 */
#include "tools/fake-cloud/FakeCloudRequest.h"

#include <QJsonDocument>

namespace vesk::fakecloud {

std::optional<QJsonObject> FakeCloudRequest::jsonObject() const {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

}  // namespace vesk::fakecloud
