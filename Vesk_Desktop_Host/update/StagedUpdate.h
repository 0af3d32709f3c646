#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/runtime/Result.h"

namespace vesk::host::update {

struct StagingError {
  std::string description;  // for logs: the step and the system's reason
};

// A verified program file written next to the program it will replace, so that installing it
// is one rename within a folder: at every moment the program's path names either the whole old
// file or the whole new one. Until it is installed the staged file is removed when this object
// goes. Move-only; main thread.
class StagedUpdate {
 public:
  // Writes `bytes` to a new hidden file in the folder of `target`, flushed to disk, with the
  // permission bits of `target` (owner read, write and execute when `target` does not exist).
  static runtime::Result<StagedUpdate, StagingError> stage(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes);

  StagedUpdate(StagedUpdate&& other) noexcept;
  StagedUpdate& operator=(StagedUpdate&& other) noexcept;
  StagedUpdate(const StagedUpdate&) = delete;
  StagedUpdate& operator=(const StagedUpdate&) = delete;
  ~StagedUpdate();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }

  // Renames the staged file over the target and flushes the folder. On failure the target is
  // untouched and the staged file is removed.
  runtime::Result<void, StagingError> install() &&;

 private:
  StagedUpdate(std::filesystem::path path, std::filesystem::path target)
      : path_(std::move(path)), target_(std::move(target)) {}
  void discard();

  std::filesystem::path path_;  // empty once installed, discarded or moved from
  std::filesystem::path target_;
};

}  // namespace vesk::host::update
