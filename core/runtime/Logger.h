#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::runtime {

// The unified log's levels. `defaultLevel` is the level the platform calls "default".
enum class LogLevel { debug, info, defaultLevel, error, fault };

const char* logLevelName(LogLevel level);

// One argument of a log record, kept with its type so that `%{bool}d`, `%ld` and `%f`
// render as the platform's log renders them.
class LogArg {
 public:
  using Storage = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  LogArg(T v) : value_(static_cast<std::int64_t>(v)) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  LogArg(T v) : value_(static_cast<std::uint64_t>(v)) {}  // NOLINT
  template <class T>
    requires std::is_enum_v<T>
  LogArg(T v) : value_(static_cast<std::int64_t>(v)) {}  // NOLINT
  LogArg(bool v) : value_(v) {}                              // NOLINT
  LogArg(double v) : value_(v) {}                            // NOLINT
  LogArg(float v) : value_(static_cast<double>(v)) {}        // NOLINT
  LogArg(std::string v) : value_(std::move(v)) {}            // NOLINT
  LogArg(std::string_view v) : value_(std::string(v)) {}     // NOLINT
  LogArg(const char* v) : value_(std::string(v ? v : "")) {} // NOLINT

  const Storage& value() const { return value_; }

 private:
  Storage value_;
};

// Renders a format string of the platform log (printf conversions with `{public}`, `{private}`,
// `{bool}`, `{BOOL}` annotations) exactly as the log shows it: strings are "<private>" unless
// marked public, scalars are public unless marked private.
std::string renderLogFormat(std::string_view format, std::span<const LogArg> args);

struct LogRecord {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string text;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called from any thread.
  virtual void write(const LogRecord& record) = 0;
};

// Writes "<level> [<subsystem>:<category>] <text>" lines to standard error, one record a line.
class StderrLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  // The line written for `record`: a newline in the text becomes a space, and the rest goes
  // through `terminalSafeText`, so text from outside (a service's error code, a device name) can
  // neither split a record, move a terminal's cursor or colours, nor reorder how the line reads.
  static std::string line(const LogRecord& record);
};

// Records every line for tests.
class TestLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;
  std::vector<std::string> texts(std::string_view category = {}) const;
  bool contains(std::string_view text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// The process-wide sink. Defaults to standard error; tests install a TestLogSink and restore
// the previous sink afterwards (see ScopedLogSink).
void setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> currentLogSink();

class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink) : previous_(currentLogSink()) { setLogSink(std::move(sink)); }
  ~ScopedLogSink() { setLogSink(previous_); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<LogSink> previous_;
};

inline constexpr const char* kHostSubsystem = "com.quintarvel907.vesk.host";

// One logger per component: a subsystem and a category, as in the platform log.
class Logger {
 public:
  explicit Logger(std::string category, std::string subsystem = kHostSubsystem)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  void write(LogLevel level, std::string_view format, std::span<const LogArg> args) const;

  template <class... A>
  void log(LogLevel level, std::string_view format, A&&... args) const {
    const LogArg packed[] = {LogArg(std::forward<A>(args))..., LogArg(std::int64_t{0})};
    write(level, format, std::span<const LogArg>(packed, sizeof...(A)));
  }
  template <class... A>
  void debug(std::string_view format, A&&... args) const { log(LogLevel::debug, format, std::forward<A>(args)...); }
  template <class... A>
  void info(std::string_view format, A&&... args) const { log(LogLevel::info, format, std::forward<A>(args)...); }
  template <class... A>
  void notice(std::string_view format, A&&... args) const {
    log(LogLevel::defaultLevel, format, std::forward<A>(args)...);
  }
  template <class... A>
  void error(std::string_view format, A&&... args) const { log(LogLevel::error, format, std::forward<A>(args)...); }
  template <class... A>
  void fault(std::string_view format, A&&... args) const { log(LogLevel::fault, format, std::forward<A>(args)...); }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace vesk::runtime
