#include "platform/log/SystemLog.h"

#include <systemd/sd-daemon.h>

#include "platform/log/JournalLogSink.h"

namespace vesk::platform::log {

bool journalAvailable() { return sd_booted() > 0; }

std::shared_ptr<runtime::LogSink> makeSystemLogSink() {
  // Without systemd, sd_journal_send reports success and drops the record: check first.
  if (journalAvailable()) return std::make_shared<JournalLogSink>();
  return std::make_shared<runtime::StderrLogSink>();
}

void installSystemLogSink() { runtime::setLogSink(makeSystemLogSink()); }

}  // namespace vesk::platform::log
