#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/runtime/Logger.h"

namespace vesk::platform::log {

// True when the machine was booted with systemd, whose journal then takes the records.
bool journalAvailable();

// The host's log backend: the journal when it is available, standard error otherwise.
std::shared_ptr<runtime::LogSink> makeSystemLogSink();

// Where the desktop application's log file goes when there is no journal:
// $XDG_STATE_HOME/vesk-host/vesk-host.log, with $XDG_STATE_HOME (when it is not an absolute path)
// ~/.local/state as the XDG base directories ask. None without either variable.
std::optional<std::filesystem::path> desktopLogFile(const char* xdgStateHome, const char* home);
std::optional<std::filesystem::path> desktopLogFile();

// The desktop application's log, where a user of a Linux desktop looks for it: the journal when
// there is one, else the bounded, rotated file at `file` (FileLogSink), else standard error.
std::shared_ptr<runtime::LogSink> makeDesktopLogSink(bool journal, const std::optional<std::filesystem::path>& file);

// Makes the desktop application's log (for this machine and environment) the process-wide sink.
void installDesktopLogSink();

}  // namespace vesk::platform::log
