#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/PreferencesStore.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::platform::files {

// User defaults kept as one JSON object in `<directory>/preferences.json`. Every change rewrites
// the file through `AtomicFileWriter`, so a crash at any point leaves either the old or the new
// file, never a torn one. The directory is created with mode 0700 and the file with 0600, since
// preferences may describe the user's pairing. A file that cannot be read or
// parsed makes `open` fail and is left as it is, never replaced by an empty store.
class FilePreferencesStore final : public runtime::PreferencesStore {
 public:
  static constexpr const char* kFileName = "preferences.json";

  // `$XDG_CONFIG_HOME/vesk-host`, or `~/.config/vesk-host` when XDG_CONFIG_HOME is unset, empty
  // or relative (which the XDG rules say to ignore). None when no home directory is known.
  static std::optional<std::filesystem::path> defaultDirectory();

  // Called once the new contents are in the temporary file, before they replace the old file;
  // tests use it to stop the process at that point.
  using BeforeRename = std::function<void(const std::filesystem::path& temporaryFile)>;

  using Opened = runtime::Result<std::unique_ptr<FilePreferencesStore>, runtime::PreferencesError>;
  static Opened open(std::filesystem::path directory, BeforeRename beforeRename = {});
  static Opened openDefault();

  std::optional<runtime::PropertyValue> get(const std::string& key) const override;
  runtime::Result<void, runtime::PreferencesError> set(const std::string& key, runtime::PropertyValue value) override;
  runtime::Result<void, runtime::PreferencesError> remove(const std::string& key) override;
  runtime::PropertyValue::Dictionary snapshot() const override;

  const std::filesystem::path& filePath() const { return file_; }

 private:
  FilePreferencesStore(std::filesystem::path directory, runtime::PropertyValue::Dictionary values,
                       BeforeRename beforeRename);
  runtime::Result<void, runtime::PreferencesError> write(const runtime::PropertyValue::Dictionary& values)
      VESK_REQUIRES(mutex_);

  const std::filesystem::path directory_;
  const std::filesystem::path file_;
  const BeforeRename beforeRename_;
  mutable std::mutex mutex_;
  runtime::PropertyValue::Dictionary values_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::files
