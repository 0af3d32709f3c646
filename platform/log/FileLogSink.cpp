/*
 * Appends log records to a bounded file and moves it aside when the next record would not fit.
 * write() formats and cuts the record without the lock, then under mutex_ opens the file if
 * needed, rotates it and writes. The two Locked helpers expect the caller to hold mutex_, which
 * guards fd_ and size_. An fd_ of -1 means no open file, and the next write tries to open it
 * again.
 */
#include "platform/log/FileLogSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

namespace vesk::platform::log {

namespace {

std::filesystem::path numbered(const std::filesystem::path& file, int n) {
  return std::filesystem::path(file.string() + "." + std::to_string(n));
}

}  // namespace

// The bound is raised to at least 256, so maxBytes_ - 1 in write() cannot wrap around. A negative
// count of old files becomes 0, which makes rotation delete the full file instead of renaming it.
FileLogSink::FileLogSink(std::filesystem::path file, std::uintmax_t maxBytes, int keptOldFiles,
                         std::shared_ptr<runtime::LogSink> fallback, WallClock now)
    : file_(std::move(file)),
      maxBytes_(maxBytes < 256 ? 256 : maxBytes),
      keptOldFiles_(keptOldFiles < 0 ? 0 : keptOldFiles),
      fallback_(std::move(fallback)),
      now_(std::move(now)) {
  std::lock_guard lock(mutex_);
  (void)openLocked();
}

FileLogSink::~FileLogSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileLogSink::line(const runtime::LogRecord& record, std::chrono::system_clock::time_point when) {
  const auto sinceEpoch = when.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  // Keeps the part that whole seconds lose: 1797327005042 ms is 1797327005 s and 42 ms, printed as
  // .042. For times before 1970 the remainder can be negative and is printed as .000.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis < 0 ? 0 : millis));
  // The same text as standard error shows: one record a line, nothing a terminal would act on.
  std::string text = stamp + runtime::StderrLogSink::line(record);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return text;
}

bool FileLogSink::openLocked() {
  if (fd_ >= 0) return true;
  std::error_code error;
  const std::filesystem::path folder = file_.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder.parent_path(), error);
    // The last folder is made with mkdir so that it gets mode 0700 from the start; its parents get
    // the default mode. EEXIST is accepted because another process may have made the folder since
    // the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd_ < 0) return false;
  struct stat status {};
  // Looks at the opened descriptor, not the path, so the answer is about the very file that will
  // be written. Anything but a regular file is refused.
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Counts what an earlier run left, so the bound holds across runs.
  size_ = static_cast<std::uintmax_t>(status.st_size);
  return true;
}

void FileLogSink::rotateLocked() {
  // openLocked() returns at once while fd_ is set, so the descriptor must be closed and reset for
  // a new file to be opened at the end.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code error;
  if (keptOldFiles_ == 0) {
    std::filesystem::remove(file_, error);
  } else {
    std::filesystem::remove(numbered(file_, keptOldFiles_), error);
    // Goes from the highest number down so that no file is overwritten before it has moved. With
    // two kept files, .2 is removed, .1 becomes .2 and the current file becomes .1. A missing
    // number only sets the error code, which is ignored.
    for (int n = keptOldFiles_ - 1; n >= 1; --n) {
      std::filesystem::rename(numbered(file_, n), numbered(file_, n + 1), error);
    }
    std::filesystem::rename(file_, numbered(file_, 1), error);
  }
  (void)openLocked();
}

void FileLogSink::write(const runtime::LogRecord& record) {
  std::string text = line(record, now_());
  if (text.size() > maxBytes_) {
    // The cut leaves room for the newline, so the line is exactly maxBytes_ long and fits in an
    // empty file.
    text.resize(maxBytes_ - 1);
    text.push_back('\n');
  }
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    if (openLocked()) {
      // An empty file is not rotated, as that would only push out an old one. With a bound of
      // 1000, a file of 960 bytes and a line of 80 rotate first.
      if (size_ > 0 && size_ + text.size() > maxBytes_) rotateLocked();
      std::size_t done = 0;
      // A write may take only part of the text, so the loop goes on from where it stopped. The fd_
      // check covers a rotation that could not open the new file.
      while (fd_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // Bytes of an incomplete record count too, since they are in the file. The fallback then
      // gets the whole record.
      size_ += done;
      written = done == text.size();
    }
  }
  if (!written && fallback_) fallback_->write(record);
}

}  // namespace vesk::platform::log
