#include "platform/files/FilePreferencesStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

enum class ReadOutcome { read, missing, failed, tooLarge };

// Reads at most `limit` bytes; a file with more is `tooLarge`, whatever its size claims.
ReadOutcome readAll(const std::filesystem::path& file, std::size_t limit, std::string& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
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
      auto parsed = PropertyValue::fromJSONText(text);
      if (!parsed && parsed.error() == PropertyValue::JSONError::tooDeep) return fail(PreferencesError::tooDeep);
      if (!parsed || !parsed->dictionaryValue()) return fail(PreferencesError::corrupt);
      values = *parsed->dictionaryValue();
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
