/*
 * Holds a downloaded program in a file beside its target and moves it into place only while its
 * bytes still match a digest. begin() creates the file, append() fills and counts it, and
 * install() consumes the object by committing the writer. checkUnchanged() reads the file back
 * from disk and may be called at any point after the last append; install() runs it again itself.
 */
#include "Vesk_Desktop_Host/update/StagedUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::host::update {
namespace {

using runtime::fail;

StagingError stagingError(const std::string& what, const platform::files::FileWriteError& error) {
  return StagingError{what + ": " + error.description()};
}

}  // namespace

runtime::Result<StagedUpdate, StagingError> StagedUpdate::begin(const std::filesystem::path& target) {
  unsigned mode = S_IRWXU;
  struct stat current {};
  // The new file takes over the current program's permissions without its set-user and set-group
  // bits: 04755 becomes 0755. If there is no program yet, the owner-only mode 0700 stays.
  if (::stat(target.c_str(), &current) == 0) mode = current.st_mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
  auto writer = platform::files::AtomicFileWriter::create(target, mode, platform::files::FileModeRule::exact);
  if (!writer.ok()) {
    return fail(stagingError("cannot create the staged file beside " + target.string(), writer.error()));
  }
  return StagedUpdate(std::move(*writer));
}

runtime::Result<void, StagingError> StagedUpdate::append(std::span<const std::uint8_t> bytes) {
  if (auto appended = writer_.append(bytes); !appended.ok()) {
    return fail(stagingError("cannot write the staged file", appended.error()));
  }
  // Counted only after a successful write, because checkUnchanged() expects the file to have
  // exactly this size.
  size_ += bytes.size();
  return {};
}

runtime::Result<void, StagingError> StagedUpdate::checkUnchanged(const platform::crypto::Sha256Digest& digest) const {
  const std::filesystem::path& staged = path();
  if (staged.empty()) return fail(StagingError{"the staged file is gone", true});
  // O_NOFOLLOW makes the open fail if a symbolic link has taken the file's name.
  const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(StagingError{"cannot read the staged file " + staged.string() + ": " + std::strerror(errno), true});
  }
  struct stat opened {};
  bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
              static_cast<std::uint64_t>(opened.st_size) == size_;
  platform::crypto::Sha256Hasher hasher;
  std::uint64_t total = 0;
  std::uint8_t buffer[64 * 1024];
  while (same) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) same = false;
    if (n <= 0) break;
    hasher.append(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    // Counted apart from fstat's size, to notice a file that grew or shrank while it was being
    // read.
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // The name must still lead to the file that was read: a file put in its place after the
  // reading would be the one renamed.
  struct stat named {};
  // lstat looks at the name itself, so a link to the same file does not pass as the file.
  same = same && total == size_ && hasher.finish() == digest && ::lstat(staged.c_str(), &named) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  if (!same) return fail(StagingError{"the staged file " + staged.string() + " changed after it was verified", true});
  return {};
}

void StagedUpdate::removeLeftovers(const std::filesystem::path& target) {
  platform::files::AtomicFileWriter::removeLeftovers(target);
}

runtime::Result<void, StagingError> StagedUpdate::install(const platform::crypto::Sha256Digest& digest) && {
  if (auto unchanged = checkUnchanged(digest); !unchanged.ok()) {
    // Dropping the writer removes the staged file.
    platform::files::AtomicFileWriter discarded = std::move(writer_);
    return unchanged;
  }
  // Copied first, because commit() consumes the writer and the error text still needs the path.
  const std::filesystem::path target = writer_.target();
  if (auto committed = std::move(writer_).commit(); !committed.ok()) {
    return fail(stagingError("cannot replace " + target.string(), committed.error()));
  }
  return {};
}

}  // namespace vesk::host::update
