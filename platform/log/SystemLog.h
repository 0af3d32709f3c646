#pragma once

#include <memory>

#include "core/runtime/Logger.h"

namespace vesk::platform::log {

// True when the machine was booted with systemd, whose journal then takes the records.
bool journalAvailable();

// The host's log backend: the journal when it is available, standard error otherwise.
std::shared_ptr<runtime::LogSink> makeSystemLogSink();

// Makes `makeSystemLogSink()` the process-wide sink of every Logger.
void installSystemLogSink();

}  // namespace vesk::platform::log
