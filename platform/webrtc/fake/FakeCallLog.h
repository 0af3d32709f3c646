#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::webrtc {

// The calls made on the fakes, one line each ("createOffer", "setLocalDescription offer", ...),
// shared by a fake factory and everything it made. Thread-safe.
class FakeCallLog {
 public:
  void record(std::string line);
  std::vector<std::string> entries() const;
  // Entries that begin with `prefix`.
  std::vector<std::string> entriesStartingWith(std::string_view prefix) const;
  bool contains(std::string_view line) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace vesk::platform::webrtc
