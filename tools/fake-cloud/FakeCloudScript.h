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
// the reply until the test releases it. Each queued step is used by one request. A route may
// also be slow for good: every request that no queued step covers waits its standing delay.
class FakeCloudScript {
 public:
  struct Step {
    std::optional<FakeCloudReply> reply;  // none: the route's handler answers
    std::chrono::milliseconds delay{0};
    bool hold = false;
  };

  void push(const QString& route, Step step) { steps_[route].push_back(std::move(step)); }
  // Every later request of `route` without a queued step is answered `delay` late.
  void delayEvery(const QString& route, std::chrono::milliseconds delay) { standingDelays_[route] = delay; }
  // Moves the next step of `route` into `out`; false when none is queued (`out` then carries the
  // route's standing delay, if any).
  bool take(const QString& route, Step& out);
  void clear() {
    steps_.clear();
    standingDelays_.clear();
  }

 private:
  QHash<QString, std::deque<Step>> steps_;
  QHash<QString, std::chrono::milliseconds> standingDelays_;
};

}  // namespace vesk::fakecloud
