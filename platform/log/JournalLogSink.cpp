/*
 * Turns each log record into a list of journal fields and passes it to a Sender. The default
 * sender calls sd_journal_sendv, and another one can be given to the constructor. A negative
 * result sends the original record to the fallback.
 */
#include "platform/log/JournalLogSink.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <utility>

namespace vesk::platform::log {

int journalPriority(runtime::LogLevel level) {
  switch (level) {
    case runtime::LogLevel::debug: return LOG_DEBUG;
    case runtime::LogLevel::info: return LOG_INFO;
    case runtime::LogLevel::defaultLevel: return LOG_NOTICE;
    case runtime::LogLevel::error: return LOG_ERR;
    case runtime::LogLevel::fault: return LOG_CRIT;
  }
  // Reached only by a value that is none of the enumerators, which is then treated like the
  // default level.
  return LOG_NOTICE;
}

JournalLogSink::Sender JournalLogSink::journalSender() {
  return [](const std::vector<std::string>& fields) {
    // sd_journal_sendv takes the fields as they are: no format string sees the record's text.
    std::vector<iovec> vectors;
    vectors.reserve(fields.size());
    for (const std::string& field : fields) {
      // The vectors point into the strings of `fields` without copying, so those must outlive the
      // call. The cast is needed because iov_base is not const, though sending only reads the
      // data.
      vectors.push_back(iovec{const_cast<char*>(field.data()), field.size()});
    }
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
  };
}

JournalLogSink::JournalLogSink(Sender sender, std::shared_ptr<runtime::LogSink> fallback)
    : sender_(std::move(sender)), fallback_(std::move(fallback)) {}

void JournalLogSink::write(const runtime::LogRecord& record) {
  const std::vector<std::string> fields = {
      "MESSAGE=" + record.text,
      "PRIORITY=" + std::to_string(journalPriority(record.level)),
      "SUBSYSTEM=" + record.subsystem,
      "CATEGORY=" + record.category,
      "SYSLOG_IDENTIFIER=vesk-host",
  };
  // With a null fallback, a refused record is dropped.
  if (sender_(fields) < 0 && fallback_) fallback_->write(record);
}

}  // namespace vesk::platform::log
