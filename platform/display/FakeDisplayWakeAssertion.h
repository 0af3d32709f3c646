/*
 * Simulates the wake assertion in memory for tests, handing out identifiers and tracking which are
 * still held. An identifier enters the held set on a successful declaration and moves to the
 * released list on its first release; the accessors return copies or counts taken under the mutex.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/display/DisplayWakeAssertion.h"

namespace vesk::platform::display {

// Records declarations and releases; the test queues result codes (empty means success). A
// release of an identifier that is not held is recorded as a fault.
class FakeDisplayWakeAssertion final : public DisplayWakeAssertion {
 public:
  DisplayWakeDeclaration declareUserActivity(const std::string& name) override {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
    std::int32_t code = 0;
    // One code is consumed per call. With 1 queued, the first call returns 1 and no identifier,
    // the next returns 0 with identifier 1, since a failure uses none up.
    if (!resultCodes.empty()) {
      code = resultCodes.front();
      resultCodes.pop_front();
    }
    if (code != 0) return DisplayWakeDeclaration{code, std::nullopt};
    const std::uint32_t id = nextID_++;
    held_.insert(id);
    return DisplayWakeDeclaration{0, id};
  }
  void release(std::uint32_t assertionID) override {
    std::lock_guard lock(mutex_);
    // A second release of the same identifier lands here too, and is not added to `released_`
    // again.
    if (held_.erase(assertionID) == 0) {
      ++badReleases_;
    } else {
      released_.push_back(assertionID);
    }
  }

  std::deque<std::int32_t> resultCodes;

  std::vector<std::string> declarations() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  std::vector<std::uint32_t> released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }
  std::size_t heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::size_t badReleases() const {
    std::lock_guard lock(mutex_);
    return badReleases_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> released_;
  std::set<std::uint32_t> held_;
  std::uint32_t nextID_ = 1;
  std::size_t badReleases_ = 0;
};

}  // namespace vesk::platform::display
