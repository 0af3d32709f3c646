#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/runtime/Result.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/AtomicFileWriter.h"

namespace vesk::host::update {

struct StagingError {
  std::string description;  // for logs: the step and the system's reason
  // The staged file no longer holds the bytes that were verified.
  bool changed = false;
};

// A downloaded program file written next to the program it will replace, through the host's one
// atomic file write, so that installing it is one rename within a folder: at every moment the
// program's path names either the whole old file or the whole new one. The download is appended
// as it arrives, so the file is never held in memory. Until it is installed the staged file is
// removed when this object goes. Move-only; main thread.
class StagedUpdate {
 public:
  // Creates the staged file in the folder of `target`, with the permission bits of `target`
  // exactly (set-user and set-group bits dropped; owner read, write and execute when `target`
  // does not exist).
  static runtime::Result<StagedUpdate, StagingError> begin(const std::filesystem::path& target);

  // Writes `bytes` after those already appended.
  runtime::Result<void, StagingError> append(std::span<const std::uint8_t> bytes);
  // Bytes appended so far.
  std::uint64_t size() const { return size_; }

  // The staged file; empty once installed or failed.
  const std::filesystem::path& path() const { return writer_.temporaryPath(); }
  const std::filesystem::path& target() const { return writer_.target(); }

  // Reads the staged file again: an error unless it holds exactly the bytes appended, whose
  // SHA-256 is `digest`. The file waits beside the program for hours or days (a relaunch held
  // off by a session, a build waiting for the quit): what is installed is checked when it is
  // installed, not only when it arrived.
  runtime::Result<void, StagingError> checkUnchanged(const platform::crypto::Sha256Digest& digest) const;

  // Checks the file as `checkUnchanged` does, then flushes it to disk, renames it over the target
  // and flushes the folder. On failure the target is untouched and the staged file is removed.
  runtime::Result<void, StagingError> install(const platform::crypto::Sha256Digest& digest) &&;

  // Removes the staged files of `target` that a process stopped before installing them (a crash,
  // a power cut). Only while no update of `target` is being staged.
  static void removeLeftovers(const std::filesystem::path& target);

 private:
  explicit StagedUpdate(platform::files::AtomicFileWriter writer) : writer_(std::move(writer)) {}

  platform::files::AtomicFileWriter writer_;
  std::uint64_t size_ = 0;
};

}  // namespace vesk::host::update
