/*
 * Hands a route's queued steps out first in, first out, and falls back to its standing delay when
 * none remain.
 */
#include "tools/fake-cloud/FakeCloudScript.h"

namespace vesk::fakecloud {

bool FakeCloudScript::take(const QString& route, Step& out) {
  auto it = steps_.find(route);
  if (it == steps_.end() || it->empty()) {
    out = Step{};
    out.delay = standingDelays_.value(route, std::chrono::milliseconds(0));
    return false;
  }
  out = std::move(it->front());
  it->pop_front();
  return true;
}

}  // namespace vesk::fakecloud
