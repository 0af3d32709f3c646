#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/PreferencesStore.h"

namespace vesk::runtime {

// User defaults kept as one JSON object in `<directory>/preferences.json`. Every change rewrites
// the file atomically: the new contents go to a temporary file in the same directory, which is
// flushed to disk and then renamed over the old file, so a crash at any point leaves either the
// old or the new file, never a torn one. The directory is created with mode 0700 and the file
// with 0600, since preferences may describe the user's pairing. A file that cannot be read or
// parsed, or that is larger than `kMaximumFileBytes` or nested deeper than kMaximumJSONDepth,
// makes `open` fail and is left as it is, never replaced by an empty store.
class FilePreferencesStore final : public PreferencesStore {
 public:
  static constexpr const char* kFileName = "preferences.json";
  // Settings are a few kilobytes; a larger file is refused at `open` rather than read whole.
  static constexpr std::size_t kMaximumFileBytes = 4 * 1024 * 1024;

  // `$XDG_CONFIG_HOME/vesk-host`, or `~/.config/vesk-host` when XDG_CONFIG_HOME is unset, empty
  // or relative (which the XDG rules say to ignore). None when no home directory is known.
  static std::optional<std::filesystem::path> defaultDirectory();

  // Called after the temporary file is written and flushed, before the rename; tests use it to
  // stop the process at that point.
  using BeforeRename = std::function<void(const std::filesystem::path& temporaryFile)>;

  static Result<std::unique_ptr<FilePreferencesStore>, PreferencesError> open(std::filesystem::path directory,
                                                                                BeforeRename beforeRename = {});
  static Result<std::unique_ptr<FilePreferencesStore>, PreferencesError> openDefault();

  std::optional<PropertyValue> get(const std::string& key) const override;
  Result<void, PreferencesError> set(const std::string& key, PropertyValue value) override;
  Result<void, PreferencesError> remove(const std::string& key) override;
  PropertyValue::Dictionary snapshot() const override;

  const std::filesystem::path& filePath() const { return file_; }

 private:
  FilePreferencesStore(std::filesystem::path directory, PropertyValue::Dictionary values, BeforeRename beforeRename);
  Result<void, PreferencesError> write(const PropertyValue::Dictionary& values) VESK_REQUIRES(mutex_);

  const std::filesystem::path directory_;
  const std::filesystem::path file_;
  const BeforeRename beforeRename_;
  mutable std::mutex mutex_;
  PropertyValue::Dictionary values_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::runtime
