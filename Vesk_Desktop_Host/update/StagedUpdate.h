#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/runtime/Result.h"
#include "platform/files/AtomicFileWriter.h"

namespace vesk::host::update {

struct StagingError {
  std::string description;  // for logs: the step and the system's reason
};

// A verified program file written next to the program it will replace, so that installing it
// is one atomic replace within a folder: at every moment the program's path names either the
// whole old file or the whole new one. Until it is installed the staged file is removed when
// this object goes. Move-only; main thread.
class StagedUpdate {
 public:
  // Writes `bytes` to a new hidden file in the folder of `target`, with the permission bits of
  // `target` (owner read, write and execute when `target` does not exist).
  static runtime::Result<StagedUpdate, StagingError> stage(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes);

  // Empty once installed or moved from.
  const std::filesystem::path& path() const;
  const std::filesystem::path& target() const { return target_; }

  // Flushes the staged file, renames it over the target and flushes the folder. On failure the
  // target is untouched and the staged file is removed.
  runtime::Result<void, StagingError> install() &&;

 private:
  StagedUpdate(std::filesystem::path target, platform::files::AtomicFileWriter writer)
      : target_(std::move(target)), writer_(std::move(writer)) {}

  std::filesystem::path target_;
  std::optional<platform::files::AtomicFileWriter> writer_;  // none once installed
};

}  // namespace vesk::host::update
