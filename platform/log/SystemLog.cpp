/*
 * Decides where log records go on this machine. desktopLogFile() works out a path from the
 * environment, and makeDesktopLogSink() picks the journal, that file or standard error, in this
 * order. installDesktopLogSink() joins the two and sets the result for the process.
 */
#include "platform/log/SystemLog.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/log/FileLogSink.h"
#include "platform/log/JournalLogSink.h"

namespace vesk::platform::log {

// sd_booted() returns a negative number on failure, which counts as no journal, just like 0.
bool journalAvailable() { return sd_booted() > 0; }

std::shared_ptr<runtime::LogSink> makeSystemLogSink() {
  // Without systemd, sd_journal_send reports success and drops the record: check first.
  if (journalAvailable()) return std::make_shared<JournalLogSink>();
  return std::make_shared<runtime::StderrLogSink>();
}

std::optional<std::filesystem::path> desktopLogFile(const char* xdgStateHome, const char* home) {
  std::filesystem::path state;
  // An empty path is not absolute, so an unset, empty or relative value moves on to HOME.
  if (xdgStateHome && std::filesystem::path(xdgStateHome).is_absolute()) {
    state = xdgStateHome;
  } else if (home && std::filesystem::path(home).is_absolute()) {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return state / "vesk-host" / "vesk-host.log";
}

std::optional<std::filesystem::path> desktopLogFile() {
  return desktopLogFile(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

std::shared_ptr<runtime::LogSink> makeDesktopLogSink(bool journal, const std::optional<std::filesystem::path>& file) {
  if (journal) return std::make_shared<JournalLogSink>();
  // Uses the sink's defaults of 1 MiB and two old files, so the log takes at most 3 MiB, and
  // standard error is its fallback.
  if (file) return std::make_shared<FileLogSink>(*file);
  return std::make_shared<runtime::StderrLogSink>();
}

void installDesktopLogSink() { runtime::setLogSink(makeDesktopLogSink(journalAvailable(), desktopLogFile())); }

}  // namespace vesk::platform::log
