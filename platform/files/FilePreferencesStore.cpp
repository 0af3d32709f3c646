#include "platform/files/FilePreferencesStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "core/runtime/BoundedJSON.h"
#include "core/runtime/Logger.h"
#include "core/runtime/PropertyValueJSON.h"
#include "platform/environment/UserConfigurationFolder.h"
#include "platform/files/AtomicFileWriter.h"

namespace vesk::platform::files {
namespace {

using runtime::fail;
using runtime::PreferencesError;
using runtime::PropertyValue;

// Makes every missing component of `directory` with mode 0700.
bool makeDirectories(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& component : directory) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return false;
  }
  struct stat info {};
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const runtime::Logger& log() {
  static const runtime::Logger logger("Preferences");
  return logger;
}

enum class ReadOutcome { read, missing, failed, tooLarge };

// Reads at most `limit` bytes; a file with more is `tooLarge`, whatever its size claims. Only a
// regular file is read: the open does not wait (a pipe at the file's name would hold the start
// until something wrote to it) and anything else (a folder, a device) is `failed`.
ReadOutcome readAll(const std::filesystem::path& file, std::size_t limit, std::string& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return ReadOutcome::failed;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    log().error("preferences_file_refused reason=%{public}s", "it is not a regular file (a folder, a pipe or a device)");
    return ReadOutcome::failed;
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return ReadOutcome::tooLarge;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadOutcome::failed;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return ReadOutcome::tooLarge;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::read;
}

const char* describe(PropertyValue::JSONError error) {
  switch (error) {
    case PropertyValue::JSONError::malformed: return "not a JSON value the host can read";
    case PropertyValue::JSONError::unsupported: return "null, or a whole number outside 64 bits";
    case PropertyValue::JSONError::notRepresentable: return "a number out of range, or text that is not UTF-8";
    case PropertyValue::JSONError::tooDeep: return "nested too deep";
  }
  return "not readable";
}

void skipSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
}

// Moves `at` past the JSON string that starts there; false when it does not end.
bool skipString(std::string_view text, std::size_t& at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      ++at;
      return true;
    }
  }
  return false;
}

// The key and value texts of the members of the one JSON object `text` holds, found without
// reading the values (so that one value the host cannot hold costs only its own key); none when
// `text` is not shaped as one object. Iterative: the nesting of a value costs nothing here.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> objectMembers(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> members;
  std::size_t at = 0;
  skipSpace(text, at);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  skipSpace(text, at);
  bool closed = at < text.size() && text[at] == '}';
  if (closed) ++at;
  while (!closed) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t keyStart = at;
    if (!skipString(text, at)) return std::nullopt;
    const std::string_view key = text.substr(keyStart, at - keyStart);
    skipSpace(text, at);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    ++at;
    skipSpace(text, at);
    const std::size_t valueStart = at;
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        if (!skipString(text, at)) return std::nullopt;
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
      ++at;
    }
    if (at >= text.size()) return std::nullopt;
    std::string_view value = text.substr(valueStart, at - valueStart);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' || value.back() == '\r')) {
      value.remove_suffix(1);
    }
    if (value.empty()) return std::nullopt;
    members.emplace_back(key, value);
    closed = text[at] == '}';
    ++at;
    skipSpace(text, at);
  }
  skipSpace(text, at);
  if (at != text.size()) return std::nullopt;
  return members;
}

// True when the JSON text `value` holds a whole number (no fraction, no exponent) outside 64 bits,
// which the JSON parser would silently turn into an approximate floating-point number.
bool holdsWholeNumberPast64Bits(std::string_view value) {
  std::size_t at = 0;
  while (at < value.size()) {
    const char c = value[at];
    if (c == '"') {
      if (!skipString(value, at)) return false;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    bool whole = true;
    while (at < value.size() && (value[at] == '-' || value[at] == '+' || value[at] == '.' || value[at] == 'e' ||
                                 value[at] == 'E' || (value[at] >= '0' && value[at] <= '9'))) {
      if (value[at] == '.' || value[at] == 'e' || value[at] == 'E') whole = false;
      ++at;
    }
    if (!whole) continue;
    const std::string_view number = value.substr(start, at - start);
    const char* end = number.data() + number.size();
    std::errc error{};
    if (number.front() == '-') {
      std::int64_t parsed = 0;
      error = std::from_chars(number.data(), end, parsed).ec;
    } else {
      std::uint64_t parsed = 0;
      error = std::from_chars(number.data(), end, parsed).ec;
    }
    if (error == std::errc::result_out_of_range) return true;
  }
  return false;
}

void ignoreValue(std::string_view key, const char* reason) {
  log().error("preferences_value_ignored key=%{public}s reason=%{public}s", std::string(key), reason);
}

// The settings the file holds. A value the host cannot hold (null, a number out of range, a lone
// surrogate) is left out with one logged line naming its key; the rest of the file still counts.
runtime::Result<PropertyValue::Dictionary, PreferencesError> readSettings(std::string_view text) {
  PropertyValue::Dictionary values;
  auto parsed = runtime::parseBoundedJSON(text);
  if (!parsed && parsed.error() == runtime::JSONReadError::tooDeep) return fail(PreferencesError::tooDeep);
  if (parsed) {
    if (!parsed->is_object()) {
      log().error("preferences_file_refused reason=%{public}s", "the file holds JSON but not an object of settings");
      return fail(PreferencesError::corrupt);
    }
    std::set<std::string> past64Bits;
    if (const auto members = objectMembers(text)) {
      for (const auto& [keyText, valueText] : *members) {
        auto key = runtime::parseBoundedJSON(keyText);
        if (key && key->is_string() && holdsWholeNumberPast64Bits(valueText)) past64Bits.insert(key->get<std::string>());
      }
    }
    for (const auto& [key, element] : parsed->items()) {
      if (past64Bits.contains(key)) {
        ignoreValue(key, describe(PropertyValue::JSONError::unsupported));
        continue;
      }
      auto value = runtime::propertyValueFromJSON(element, 1);
      if (!value) {
        ignoreValue(key, describe(value.error()));
        continue;
      }
      values.insert_or_assign(key, std::move(value).value());
    }
    return values;
  }
  // Not JSON as a whole: one value may be what nlohmann refuses (a number out of range, a lone
  // surrogate); read the members one by one.
  const auto members = objectMembers(text);
  if (!members) {
    log().error("preferences_file_refused reason=%{public}s", "the file is not JSON text of one object");
    return fail(PreferencesError::corrupt);
  }
  for (const auto& [keyText, valueText] : *members) {
    auto key = runtime::parseBoundedJSON(keyText);
    if (!key || !key->is_string()) {
      ignoreValue(keyText, "the key is not valid text");
      continue;
    }
    const std::string name = key->get<std::string>();
    if (holdsWholeNumberPast64Bits(valueText)) {
      ignoreValue(name, describe(PropertyValue::JSONError::unsupported));
      continue;
    }
    auto element = runtime::parseBoundedJSON(valueText, runtime::kMaximumJSONDepth - 1);
    if (!element) {
      if (element.error() == runtime::JSONReadError::tooDeep) return fail(PreferencesError::tooDeep);
      ignoreValue(name, describe(PropertyValue::JSONError::notRepresentable));
      continue;
    }
    auto value = runtime::propertyValueFromJSON(*element, 1);
    if (!value) {
      ignoreValue(name, describe(value.error()));
      continue;
    }
    values.insert_or_assign(name, std::move(value).value());
  }
  return values;
}

}  // namespace

std::optional<std::filesystem::path> FilePreferencesStore::defaultDirectory() {
  const std::optional<std::filesystem::path> folder = environment::userConfigurationFolder();
  if (!folder) return std::nullopt;
  return *folder / "vesk-host";
}

FilePreferencesStore::Opened FilePreferencesStore::openDefault() {
  auto directory = defaultDirectory();
  if (!directory) return fail(PreferencesError::unavailable);
  return open(*directory);
}

FilePreferencesStore::Opened FilePreferencesStore::open(std::filesystem::path directory, BeforeRename beforeRename) {
  if (directory.empty() || !makeDirectories(directory)) return fail(PreferencesError::unavailable);
  // What a process left when it stopped before replacing the file holds nothing the store needs.
  AtomicFileWriter::removeLeftovers(directory / kFileName);

  PropertyValue::Dictionary values;
  std::string text;
  switch (readAll(directory / kFileName, kMaximumFileBytes, text)) {
    case ReadOutcome::failed: return fail(PreferencesError::unreadable);
    case ReadOutcome::tooLarge: return fail(PreferencesError::tooLarge);
    case ReadOutcome::missing: break;
    case ReadOutcome::read: {
      auto read = readSettings(text);
      if (!read) return fail(read.error());
      values = std::move(read).value();
      break;
    }
  }
  return std::unique_ptr<FilePreferencesStore>(
      new FilePreferencesStore(std::move(directory), std::move(values), std::move(beforeRename)));
}

FilePreferencesStore::FilePreferencesStore(std::filesystem::path directory, PropertyValue::Dictionary values,
                                           BeforeRename beforeRename)
    : directory_(std::move(directory)),
      file_(directory_ / kFileName),
      beforeRename_(std::move(beforeRename)),
      values_(std::move(values)) {}

std::optional<PropertyValue> FilePreferencesStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

runtime::Result<void, PreferencesError> FilePreferencesStore::set(const std::string& key, PropertyValue value) {
  std::lock_guard lock(mutex_);
  PropertyValue::Dictionary next = values_;
  next.insert_or_assign(key, std::move(value));
  auto written = write(next);
  if (!written) return written;
  values_ = std::move(next);
  return {};
}

runtime::Result<void, PreferencesError> FilePreferencesStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!values_.contains(key)) return {};
  PropertyValue::Dictionary next = values_;
  next.erase(key);
  auto written = write(next);
  if (!written) return written;
  values_ = std::move(next);
  return {};
}

PropertyValue::Dictionary FilePreferencesStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

runtime::Result<void, PreferencesError> FilePreferencesStore::write(const PropertyValue::Dictionary& values) {
  auto text = PropertyValue(values).toJSONText(/*pretty=*/true);
  if (!text) return fail(PreferencesError::notRepresentable);
  std::string contents = std::move(text).value();
  contents.push_back('\n');

  // Exactly 0600 whatever the umask: the file may describe the pairing.
  auto writer = AtomicFileWriter::create(file_, 0600, FileModeRule::exact);
  if (!writer || !writer->append(contents)) return fail(PreferencesError::unwritable);
  if (beforeRename_) beforeRename_(writer->temporaryPath());
  if (!std::move(*writer).commit()) return fail(PreferencesError::unwritable);
  return {};
}

}  // namespace vesk::platform::files
