#include "core/runtime/Logger.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "core/runtime/LogRateLimiter.h"
#include "core/runtime/LogValueText.h"
#include "core/runtime/TerminalSafeText.h"

namespace vesk::runtime {

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::defaultLevel: return "default";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "default";
}

namespace {

constexpr const char* kPrivate = "<private>";
constexpr const char* kMissing = "<decode: missing data>";

struct Spec {
  bool isPublic = false;
  bool isPrivate = false;
  bool asBool = false;       // {bool}: true / false
  bool asObjcBool = false;   // {BOOL}: YES / NO
  std::string flags;
  std::string width;
  std::string precision;     // includes the '.'
  std::string length;
  char conversion = 0;
};

std::int64_t asSigned(const LogArg::Storage& v) {
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto p = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*p);
  if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(*p);
  if (auto p = std::get_if<bool>(&v)) return *p ? 1 : 0;
  return 0;
}

double asDouble(const LogArg::Storage& v) {
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&v)) return *p ? 1.0 : 0.0;
  return 0.0;
}

std::string asString(const LogArg::Storage& v) {
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<bool>(&v)) return *p ? "true" : "false";
  if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<std::uint64_t>(&v)) return std::to_string(*p);
  return std::to_string(asSigned(v));
}

bool isWide(const std::string& length) {
  return length == "l" || length == "ll" || length == "q" || length == "j" || length == "z" || length == "t";
}

std::string printfOne(const std::string& spec, auto value) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string renderOne(const Spec& s, const LogArg::Storage& v) {
  if (s.isPrivate) return kPrivate;
  const char c = s.conversion;
  const std::string base = "%" + s.flags + s.width + s.precision;
  if (c == 's' || c == '@') {
    if (!s.isPublic) return kPrivate;
    const std::string text = std::holds_alternative<std::string>(v) ? logValueText(asString(v)) : asString(v);
    return printfOne(base + "s", text.c_str());
  }
  if (s.asBool || s.asObjcBool) {
    const bool b = asSigned(v) != 0;
    if (s.asBool) return b ? "true" : "false";
    return b ? "YES" : "NO";
  }
  switch (c) {
    case 'd':
    case 'i': {
      const std::int64_t x = asSigned(v);
      if (isWide(s.length)) return printfOne(base + "lld", static_cast<long long>(x));
      if (s.length == "hh") return printfOne(base + "d", static_cast<int>(static_cast<signed char>(x)));
      if (s.length == "h") return printfOne(base + "d", static_cast<int>(static_cast<short>(x)));
      return printfOne(base + "d", static_cast<int>(x));
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      const auto x = static_cast<std::uint64_t>(asSigned(v));
      const std::string conv(1, c);
      if (isWide(s.length)) return printfOne(base + "ll" + conv, static_cast<unsigned long long>(x));
      if (s.length == "hh") return printfOne(base + conv, static_cast<unsigned>(static_cast<unsigned char>(x)));
      if (s.length == "h") return printfOne(base + conv, static_cast<unsigned>(static_cast<unsigned short>(x)));
      return printfOne(base + conv, static_cast<unsigned>(x));
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return printfOne(base + std::string(1, c), asDouble(v));
    case 'c':
      return std::string(1, static_cast<char>(asSigned(v)));
    case 'p':
      return printfOne(base + "llx", static_cast<unsigned long long>(asSigned(v)));
    default:
      return {};
  }
}

}  // namespace

std::string renderLogFormat(std::string_view format, std::span<const LogArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char ch = format[i];
    if (ch != '%') {
      out.push_back(ch);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    const size_t start = i++;
    Spec s;
    if (i < format.size() && format[i] == '{') {
      const size_t close = format.find('}', i);
      if (close == std::string_view::npos) {
        out.append(format.substr(start));
        break;
      }
      std::string_view annotations = format.substr(i + 1, close - i - 1);
      while (!annotations.empty()) {
        const size_t comma = annotations.find(',');
        std::string_view word = annotations.substr(0, comma);
        while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
        if (word == "public") s.isPublic = true;
        else if (word == "private" || word == "sensitive") s.isPrivate = true;
        else if (word == "bool") s.asBool = true;
        else if (word == "BOOL") s.asObjcBool = true;
        if (comma == std::string_view::npos) break;
        annotations.remove_prefix(comma + 1);
      }
      i = close + 1;
    }
    while (i < format.size() && std::strchr("-+ #0'", format[i])) s.flags.push_back(format[i++]);
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') s.width.push_back(format[i++]);
    if (i < format.size() && format[i] == '.') {
      s.precision.push_back(format[i++]);
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') s.precision.push_back(format[i++]);
    }
    while (i < format.size() && std::strchr("hlqLjzt", format[i])) s.length.push_back(format[i++]);
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    s.conversion = format[i++];
    if (next >= args.size()) {
      out.append(kMissing);
      continue;
    }
    out.append(renderOne(s, args[next++].value()));
  }
  return out;
}

std::string StderrLogSink::line(const LogRecord& record) {
  std::string text = record.text;
  std::replace(text.begin(), text.end(), '\n', ' ');  // one record, one line
  std::string line;
  line.reserve(text.size() + record.category.size() + 32);
  line.append(logLevelName(record.level)).append(" [").append(record.category).append("] ");
  line.append(terminalSafeText(text)).push_back('\n');
  return line;
}

void StderrLogSink::write(const LogRecord& record) {
  const std::string text = line(record);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void TestLogSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> TestLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> TestLogSink::texts(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (category.empty() || r.category == category) out.push_back(r.text);
  }
  return out;
}

bool TestLogSink::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

void TestLogSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

namespace {
// Neither the mutex nor the slot is ever destroyed: a thread that nothing waits for at quit (one
// still opening an X connection) may write a record while the process's static objects are torn
// down, and must find both as they were.
std::mutex& sinkMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// The sink and the limiter of what it is given. Each sink installed starts with a limiter of its
// own: what one sink was given says nothing about the next (a test that installs its own sink is
// not short of records because earlier tests of the process wrote the same ones).
struct SinkSlot {
  std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>();
  std::shared_ptr<LogRateLimiter> limiter = std::make_shared<LogRateLimiter>();
};
SinkSlot& sinkSlot() {
  static auto* slot = new SinkSlot;
  return *slot;
}
SinkSlot currentSlot() {
  std::lock_guard lock(sinkMutex());
  return sinkSlot();
}

// A record's key in the limiter: level, subsystem, category and format string, one a line (none
// of them holds a line break), so that the count of what was left out can be written as the
// record would have been.
std::string limiterKey(LogLevel level, const std::string& subsystem, const std::string& category,
                       std::string_view format) {
  std::string key(1, static_cast<char>('0' + static_cast<int>(level)));
  key.append("\n").append(subsystem).append("\n").append(category).append("\n").append(format);
  return key;
}

LogRecord leftOutRecord(LogLevel level, std::string subsystem, std::string category, std::string_view format,
                        std::uint64_t leftOut) {
  // Named by the record's first word, its event name.
  const std::string_view name = format.substr(0, format.find(' '));
  const LogArg summary[] = {LogArg(leftOut), LogArg(name),
                            LogArg(static_cast<std::int64_t>(LogRateLimiter::kWindow.count()))};
  return LogRecord{level, std::move(subsystem), std::move(category),
                   renderLogFormat("log_records_left_out count=%llu record=%{public}s per_window_s=%ld", summary)};
}

LogRecord leftOutRecord(std::string_view key, std::uint64_t leftOut) {
  const std::size_t subsystemEnd = key.find('\n', 2);
  const std::size_t categoryEnd = key.find('\n', subsystemEnd + 1);
  return leftOutRecord(static_cast<LogLevel>(key[0] - '0'), std::string(key.substr(2, subsystemEnd - 2)),
                       std::string(key.substr(subsystemEnd + 1, categoryEnd - subsystemEnd - 1)),
                       key.substr(categoryEnd + 1), leftOut);
}

void writeEnded(LogSink& sink, LogRateLimiter& limiter, std::chrono::steady_clock::time_point now) {
  for (const LogRateLimiter::Ended& ended : limiter.takeEnded(now)) sink.write(leftOutRecord(ended.key, ended.leftOut));
}

// Writes how many records were left out once their window has ended, when no later record of the
// same kind came to carry the count: a flood that stops is counted all the same. Its thread runs
// only while a count waits, and waits for the earliest window to end.
class LeftOutReporter {
 public:
  static LeftOutReporter& shared() {
    static LeftOutReporter reporter;
    return reporter;
  }
  ~LeftOutReporter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The process is ending: what its last windows left out is written now, not lost.
    const SinkSlot slot = currentSlot();
    writeEnded(*slot.sink, *slot.limiter, std::chrono::steady_clock::time_point::max());
  }

  // A record was left out; its count is due at `due`.
  void expect(std::chrono::steady_clock::time_point due) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (running_) {
      if (due < waitingUntil_) wake_.notify_all();
      return;
    }
    // The thread that ran before has left its loop (it cleared `running_` under this lock).
    if (thread_.joinable()) thread_.join();
    running_ = true;
    waitingUntil_ = due;
    thread_ = std::thread([this] { run(); });
  }

 private:
  LeftOutReporter() = default;

  void run() {
    ::pthread_setname_np(::pthread_self(), "vesk-log-counts");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const SinkSlot slot = currentSlot();
      const std::optional<std::chrono::steady_clock::time_point> next = slot.limiter->nextReportAt();
      if (!next) break;
      if (std::chrono::steady_clock::now() >= *next) {
        lock.unlock();
        writeEnded(*slot.sink, *slot.limiter, std::chrono::steady_clock::now());
        lock.lock();
        continue;
      }
      waitingUntil_ = *next;
      wake_.wait_until(lock, *next);
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point waitingUntil_{};
  std::thread thread_;
};
}  // namespace

void setLogSink(std::shared_ptr<LogSink> sink) {
  SinkSlot previous;
  {
    std::lock_guard lock(sinkMutex());
    previous = sinkSlot();
    sinkSlot().sink = sink ? std::move(sink) : std::make_shared<StderrLogSink>();
    sinkSlot().limiter = std::make_shared<LogRateLimiter>();
  }
  // What the sink that goes was never told it left out, it is told now.
  writeEnded(*previous.sink, *previous.limiter, std::chrono::steady_clock::time_point::max());
}

std::shared_ptr<LogSink> currentLogSink() {
  std::lock_guard lock(sinkMutex());
  return sinkSlot().sink;
}

void reportEndedLogWindows(std::chrono::steady_clock::time_point now) {
  const SinkSlot slot = currentSlot();
  writeEnded(*slot.sink, *slot.limiter, now);
}

// Every record goes through the sink's limiter, keyed by level, category and format string, so
// that no record repeated from outside can flood the log.
void Logger::write(LogLevel level, std::string_view format, std::span<const LogArg> args) const {
  const SinkSlot slot = currentSlot();
  const LogRateLimiter::Verdict verdict =
      slot.limiter->admit(limiterKey(level, subsystem_, category_, format), std::chrono::steady_clock::now());
  if (!verdict.write) {
    LeftOutReporter::shared().expect(verdict.windowEnd);
    return;
  }
  if (verdict.leftOut > 0) slot.sink->write(leftOutRecord(level, subsystem_, category_, format, verdict.leftOut));
  slot.sink->write(LogRecord{level, subsystem_, category_, renderLogFormat(format, args)});
}

}  // namespace vesk::runtime
