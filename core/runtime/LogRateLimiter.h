#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::runtime {

// Keeps one kind of log record, repeated faster than anyone reads (each frame of a flooding
// service, each reply of a broken one), from filling the disk that holds the log. Records are
// told apart by a key (the logger's category and the record's format string): in each window of
// `kWindow` a key writes at most `kRecordsPerWindow` records; the rest are counted, and how many
// were left out is reported either with the first record of that key after the window or, when
// the flood has stopped, once the window has ended (`takeEnded`). Safe from any thread.
class LogRateLimiter {
 public:
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr std::uint64_t kRecordsPerWindow = 50;
  // Keys kept at once; past it, keys whose window has ended are forgotten.
  static constexpr std::size_t kMaximumKeys = 1024;

  struct Verdict {
    bool write = false;
    // When writing: how many records of the key were left out since the last one written.
    std::uint64_t leftOut = 0;
    // When not writing: when the window that counts this record ends.
    std::chrono::steady_clock::time_point windowEnd{};
  };

  Verdict admit(std::string_view key, std::chrono::steady_clock::time_point now);

  struct Ended {
    std::string key;
    std::uint64_t leftOut = 0;
  };
  // The keys whose window has ended by `now` with records left out, and how many each; they count
  // as reported from then on.
  std::vector<Ended> takeEnded(std::chrono::steady_clock::time_point now);
  // When the earliest window with records left out ends; none while no record waits to be counted.
  std::optional<std::chrono::steady_clock::time_point> nextReportAt();

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    std::uint64_t written = 0;
    std::uint64_t leftOut = 0;
  };
  void forgetEnded(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
};

// Writes, to the installed log sink, how many records were left out in each window of its rate
// limit that has ended by `now`. A thread of the log does it on its own when such a window ends;
// tests call it with a time of their own.
void reportEndedLogWindows(std::chrono::steady_clock::time_point now);

}  // namespace vesk::runtime
