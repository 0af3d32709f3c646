#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/runtime/Result.h"

namespace vesk::platform::files {

// The step of an atomic write that failed.
enum class FileWriteStep {
  create,   // no temporary could be made in the target's folder
  write,    // the bytes could not all be written
  flush,    // the bytes could not be forced to disk, or closing reported a late write error
  replace,  // the temporary could not take the target's name
};

std::string_view rawValue(FileWriteStep step);

// Why a file was not written. The target is untouched whenever this is returned.
struct FileWriteError {
  FileWriteStep step = FileWriteStep::create;
  int code = 0;  // the errno value
  // "<step>: <the system's text>", for logs and error messages.
  std::string description() const;

  bool operator==(const FileWriteError&) const = default;
};

// How the new file's permission bits follow the mode given.
enum class FileModeRule {
  umask,  // narrowed by the process's umask, as for any new file
  exact,  // exactly the mode given (a program file that must keep its bits)
};

// Replaces one file as a single step: a reader, or the folder after a crash, shows the old file
// or the new one whole, never a mix. The bytes go to a temporary created exclusively in the
// target's folder under a name nobody can predict (O_CREAT|O_EXCL|O_NOFOLLOW), so a link planted
// in a shared folder can never redirect the write; `commit` forces them to disk, renames the
// temporary over the target and flushes the folder so that the rename itself survives a crash.
// A writer dropped without `commit` removes its temporary; after any failure it removes it too
// and keeps answering the same error. A target that is a symbolic link is replaced by the file,
// never written through. Move-only; one thread at a time.
class AtomicFileWriter {
 public:
  // Creates the temporary beside `target`, with `mode` applied as `rule` says.
  static runtime::Result<AtomicFileWriter, FileWriteError> create(std::filesystem::path target, unsigned mode,
                                                                  FileModeRule rule = FileModeRule::umask);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // Writes `bytes` after those already appended.
  runtime::Result<void, FileWriteError> append(std::span<const std::uint8_t> bytes);
  runtime::Result<void, FileWriteError> append(std::string_view bytes);

  // Makes the appended bytes the target's contents. On failure the target is left as it was.
  runtime::Result<void, FileWriteError> commit() &&;

  const std::filesystem::path& target() const { return target_; }
  // Empty once committed, failed or moved from.
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // Removes the temporaries of `target` that a process left behind when it stopped before its
  // commit. Only for a target whose folder one process owns: a live writer's temporary would go too.
  static void removeLeftovers(const std::filesystem::path& target);

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  runtime::Result<void, FileWriteError> failWith(FileWriteStep step, int code);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  FileWriteError failure_{};
  bool failed_ = false;
};

// The one-shot form: `target` holds exactly `bytes` afterwards, or is untouched on failure.
runtime::Result<void, FileWriteError> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                          unsigned mode, FileModeRule rule = FileModeRule::umask);

}  // namespace vesk::platform::files
