#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Logger.h"

namespace vesk::platform::log {

// Syslog priority of a log level, as the journal stores it in PRIORITY.
int journalPriority(runtime::LogLevel level);

// Writes each record to the systemd journal with the fields MESSAGE, PRIORITY, SUBSYSTEM and
// CATEGORY (plus SYSLOG_IDENTIFIER). It writes the record's rendered text and nothing else:
// private arguments were already replaced by "<private>" when the record was made. A record the
// journal refuses goes to `fallback` instead of being lost. Safe to call from any thread.
class JournalLogSink final : public runtime::LogSink {
 public:
  // Sends one entry given as "NAME=value" fields; returns 0 or a negative errno.
  using Sender = std::function<int(const std::vector<std::string>& fields)>;

  static Sender journalSender();

  explicit JournalLogSink(Sender sender = journalSender(),
                          std::shared_ptr<runtime::LogSink> fallback = std::make_shared<runtime::StderrLogSink>());

  void write(const runtime::LogRecord& record) override;

 private:
  Sender sender_;
  std::shared_ptr<runtime::LogSink> fallback_;
};

}  // namespace vesk::platform::log
