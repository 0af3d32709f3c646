#include "tools/fake-cloud/FakeCloudScript.h"

namespace vesk::fakecloud {

bool FakeCloudScript::take(const QString& route, Step& out) {
  auto it = steps_.find(route);
  if (it == steps_.end() || it->empty()) return false;
  out = std::move(it->front());
  it->pop_front();
  return true;
}

}  // namespace vesk::fakecloud
