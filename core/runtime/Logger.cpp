#include "core/runtime/Logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
// The sink and the limiter of what it is given. Each sink installed starts with a limiter of its
// own: what one sink was given says nothing about the next (a test that installs its own sink is
// not short of records because earlier tests of the process wrote the same ones).
struct SinkSlot {
  std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>();
  std::shared_ptr<LogRateLimiter> limiter = std::make_shared<LogRateLimiter>();
};
SinkSlot& sinkSlot() {
  static SinkSlot slot;
  return slot;
}
}  // namespace

void setLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot().sink = sink ? std::move(sink) : std::make_shared<StderrLogSink>();
  sinkSlot().limiter = std::make_shared<LogRateLimiter>();
}

std::shared_ptr<LogSink> currentLogSink() {
  std::lock_guard lock(sinkMutex());
  return sinkSlot().sink;
}

// Every record goes through the sink's limiter, keyed by category and format string, so that no
// record repeated from outside can flood the log.
void Logger::write(LogLevel level, std::string_view format, std::span<const LogArg> args) const {
  std::shared_ptr<LogSink> sink;
  std::shared_ptr<LogRateLimiter> limiter;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot().sink;
    limiter = sinkSlot().limiter;
  }
  std::string key = category_;
  key.push_back('\n');
  key.append(format);
  const LogRateLimiter::Verdict verdict = limiter->admit(key, std::chrono::steady_clock::now());
  if (!verdict.write) return;
  if (verdict.leftOut > 0) {
    // Named by the record's first word, its event name.
    const std::string_view name = format.substr(0, format.find(' '));
    const LogArg summary[] = {LogArg(verdict.leftOut), LogArg(name),
                              LogArg(static_cast<std::int64_t>(LogRateLimiter::kWindow.count()))};
    sink->write(LogRecord{level, subsystem_, category_,
                          renderLogFormat("log_records_left_out count=%llu record=%{public}s per_window_s=%ld", summary)});
  }
  sink->write(LogRecord{level, subsystem_, category_, renderLogFormat(format, args)});
}

}  // namespace vesk::runtime
