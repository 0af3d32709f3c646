#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "core/runtime/Logger.h"

namespace vesk::platform::log {

// Writes each record as one line, "<UTC time> " and the line standard error shows, to a file
// that never grows past `maxBytes`: a record that would take it past the bound first moves the file
// to "<name>.1" (and "<name>.1" to "<name>.2", up to `keptOldFiles`; the oldest is dropped), so the
// log takes at most (keptOldFiles + 1) * maxBytes on disk and always holds the newest records.
// The folder is made for this user alone (0700) and the file is readable by this user alone
// (0600); a link planted at the file's place is not followed. A record that cannot be written
// goes to `fallback` instead of being lost. Appends to what an earlier run left. Any thread.
class FileLogSink final : public runtime::LogSink {
 public:
  static constexpr std::uintmax_t kDefaultMaxBytes = 1024 * 1024;
  static constexpr int kDefaultKeptOldFiles = 2;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  explicit FileLogSink(std::filesystem::path file, std::uintmax_t maxBytes = kDefaultMaxBytes,
                       int keptOldFiles = kDefaultKeptOldFiles,
                       std::shared_ptr<runtime::LogSink> fallback = std::make_shared<runtime::StderrLogSink>(),
                       WallClock now = [] { return std::chrono::system_clock::now(); });
  ~FileLogSink() override;
  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  void write(const runtime::LogRecord& record) override;

  const std::filesystem::path& file() const { return file_; }
  // The line written for `record` at `when`, newline included.
  static std::string line(const runtime::LogRecord& record, std::chrono::system_clock::time_point when);

 private:
  bool openLocked();
  void rotateLocked();

  const std::filesystem::path file_;
  const std::uintmax_t maxBytes_;
  const int keptOldFiles_;
  const std::shared_ptr<runtime::LogSink> fallback_;
  const WallClock now_;
  std::mutex mutex_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
};

}  // namespace vesk::platform::log
