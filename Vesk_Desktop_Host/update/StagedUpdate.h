#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/runtime/Result.h"

namespace vesk::host::update {

struct StagingError {
  std::string description;  // for logs: the step and the system's reason
};

// A downloaded program file written next to the program it will replace, so that installing it
// is one rename within a folder: at every moment the program's path names either the whole old
// file or the whole new one. The download is appended as it arrives, so the file is never held
// in memory. Until it is installed the staged file is removed when this object goes. Move-only;
// main thread.
class StagedUpdate {
 public:
  // Creates a new hidden file in the folder of `target`, with the permission bits of `target`
  // (owner read, write and execute when `target` does not exist).
  static runtime::Result<StagedUpdate, StagingError> begin(const std::filesystem::path& target);

  StagedUpdate(StagedUpdate&& other) noexcept;
  StagedUpdate& operator=(StagedUpdate&& other) noexcept;
  StagedUpdate(const StagedUpdate&) = delete;
  StagedUpdate& operator=(const StagedUpdate&) = delete;
  ~StagedUpdate();

  // Writes `bytes` after those already appended.
  runtime::Result<void, StagingError> append(std::span<const std::uint8_t> bytes);
  // Bytes appended so far.
  std::uint64_t size() const { return size_; }

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }

  // Flushes the file to disk, renames it over the target and flushes the folder. On failure the
  // target is untouched and the staged file is removed.
  runtime::Result<void, StagingError> install() &&;

 private:
  StagedUpdate(std::filesystem::path path, std::filesystem::path target, int fd)
      : path_(std::move(path)), target_(std::move(target)), fd_(fd) {}
  void discard();

  std::filesystem::path path_;  // empty once installed, discarded or moved from
  std::filesystem::path target_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace vesk::host::update
