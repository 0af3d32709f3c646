#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

#include "tools/fake-cloud/FakeCloudReply.h"

namespace vesk::fakecloud {

// What tests ask the fake service to do with the next requests of one route, in order: answer
// with a given reply instead of running the route's handler, wait before answering, or hold
// the reply until the test releases it. Each queued step is used by one request.
class FakeCloudScript {
 public:
  struct Step {
    std::optional<FakeCloudReply> reply;  // none: the route's handler answers
    std::chrono::milliseconds delay{0};
    bool hold = false;
  };

  void push(const QString& route, Step step) { steps_[route].push_back(std::move(step)); }
  // Moves the next step of `route` into `out`; false when none is queued.
  bool take(const QString& route, Step& out);
  void clear() { steps_.clear(); }

 private:
  QHash<QString, std::deque<Step>> steps_;
};

}  // namespace vesk::fakecloud
