/*
 * Replaces a target file by filling a temporary beside it and renaming that over the target.
 * `create` opens the temporary and hands its descriptor and path to a writer, `append` fills it,
 * and `commit` flushes, closes and renames, in that order. The descriptor and the temporary path
 * record what the writer still has to clean up: `discard` closes or unlinks whichever is set, on
 * failure, on move assignment and on destruction. `removeLeftovers` recognises abandoned
 * temporaries by the prefix and suffix length that `create` gives them.
 */
#include "platform/files/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "core/runtime/Logger.h"

namespace vesk::platform::files {
namespace {

using runtime::fail;

constexpr std::string_view kTemporaryTag = ".tmp-";
// `removeLeftovers` matches on this length too, so temporaries left under another length would no
// longer be found.
constexpr std::size_t kRandomLength = 12;  // 62^12: about 71 bits
constexpr int kCreateAttempts = 16;

// A bare name such as "a.txt" has an empty parent path, which could not be opened as a folder.
std::filesystem::path folderOf(const std::filesystem::path& target) {
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

// For "dir/a.txt" this gives ".a.txt.tmp-".
std::string temporaryPrefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(kTemporaryTag);
}

std::string randomSuffix() {
  // 62 characters: 256 is 4 * 62 + 8, so the first eight come from five byte values each and the
  // others from four.
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::array<std::uint8_t, kRandomLength> noise{};
  if (::getrandom(noise.data(), noise.size(), 0) != static_cast<ssize_t>(noise.size())) {
    std::random_device device;
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(device());
  }
  std::string suffix;
  // The modulo favours eight letters slightly; a name stays far beyond guessing.
  for (const auto byte : noise) suffix.push_back(kAlphabet[byte % kAlphabet.size()]);
  return suffix;
}

// Loops because `write` may take fewer bytes than asked: if it takes 4 of 10, the next call starts
// at byte 4 with 6 left. An empty input succeeds without a call.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      // A zero return sets no errno, and retrying could loop forever, so an error code is supplied
      // here.
      error = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string_view rawValue(FileWriteStep step) {
  switch (step) {
    case FileWriteStep::create: return "create";
    case FileWriteStep::write: return "write";
    case FileWriteStep::flush: return "flush";
    case FileWriteStep::replace: return "replace";
  }
  return "create";
}

std::string FileWriteError::description() const {
  return std::string(rawValue(step)) + ": " + std::strerror(code);
}

runtime::Result<AtomicFileWriter, FileWriteError> AtomicFileWriter::create(std::filesystem::path target, unsigned mode,
                                                                           FileModeRule rule) {
  if (target.filename().empty() || target.filename() == "." || target.filename() == "..") {
    return fail(FileWriteError{FileWriteStep::create, EINVAL});
  }
  // Both are worked out before the loop, since `target` is moved from once a temporary opens.
  const std::filesystem::path folder = folderOf(target);
  const std::string prefix = temporaryPrefix(target);
  // Starts as EEXIST to let the first attempt run. Only a name collision leads to another attempt;
  // any other error ends the loop and is returned.
  int error = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts && error == EEXIST; ++attempt) {
    std::filesystem::path temporary = folder / (prefix + randomSuffix());
    // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says the same for links.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode & 07777));
    if (fd < 0) {
      error = errno;
      continue;
    }
    AtomicFileWriter writer(std::move(target), std::move(temporary), fd);
    // `open` applies the umask but `fchmod` does not: with umask 022, mode 0666 becomes 0644 under
    // `umask` and stays 0666 under `exact`.
    if (rule == FileModeRule::exact && ::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
      // Saved first, because the calls in `discard` can overwrite errno.
      const int chmodError = errno;
      writer.discard();
      return fail(FileWriteError{FileWriteStep::create, chmodError});
    }
    return writer;
  }
  return fail(FileWriteError{FileWriteStep::create, error});
}

// Emptying the source's descriptor and path leaves one owner, so its destructor neither closes nor
// unlinks what this writer now holds.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      failure_(other.failure_),
      failed_(other.failed_) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::exchange(other.fd_, -1);
    failure_ = other.failure_;
    failed_ = other.failed_;
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

runtime::Result<void, FileWriteError> AtomicFileWriter::failWith(FileWriteStep step, int code) {
  discard();
  failure_ = FileWriteError{step, code};
  failed_ = true;
  return fail(failure_);
}

runtime::Result<void, FileWriteError> AtomicFileWriter::append(std::span<const std::uint8_t> bytes) {
  // Checked before the descriptor, which a failure also leaves at -1: EBADF would otherwise hide
  // the first error.
  if (failed_) return fail(failure_);
  if (fd_ < 0) return fail(FileWriteError{FileWriteStep::write, EBADF});  // committed or moved from
  int error = 0;
  if (!writeAll(fd_, bytes.data(), bytes.size(), error)) return failWith(FileWriteStep::write, error);
  return {};
}

runtime::Result<void, FileWriteError> AtomicFileWriter::append(std::string_view bytes) {
  return append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

runtime::Result<void, FileWriteError> AtomicFileWriter::commit() && {
  if (failed_) return fail(failure_);
  if (fd_ < 0) return fail(FileWriteError{FileWriteStep::write, EBADF});
  // The bytes must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(fd_) != 0) return failWith(FileWriteStep::flush, errno);
  // Some file systems report a failed write only when the file is closed.
  const int fd = std::exchange(fd_, -1);
  // `fd_` is already -1, so `discard` cannot close the same number twice. EINTR passes because
  // Linux has released the descriptor by then and `fsync` has succeeded.
  if (::close(fd) != 0 && errno != EINTR) return failWith(FileWriteStep::flush, errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failWith(FileWriteStep::replace, errno);
  // The temporary's name is gone after the rename, so the destructor has nothing to unlink.
  temporary_.clear();
  // The new contents are in place now, so the outcome is success whatever follows; without this
  // flush a crash could still bring the old directory entry back.
  const int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int flushed = folder < 0 ? errno : (::fsync(folder) == 0 ? 0 : errno);
  if (folder >= 0) ::close(folder);
  // EINVAL: the file system has nothing to flush for a folder.
  if (flushed != 0 && flushed != EINVAL) {
    runtime::Logger("Files").error("atomic_write_folder_not_flushed code=%ld", static_cast<long>(flushed));
  }
  return {};
}

void AtomicFileWriter::removeLeftovers(const std::filesystem::path& target) {
  if (target.filename().empty()) return;
  const std::string prefix = temporaryPrefix(target);
  std::error_code ec;
  // If the folder cannot be opened, `ec` is set and the iterator equals the end, so nothing is
  // removed.
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(target), ec)) {
    const std::string name = entry.path().filename().string();
    // For target "a" a match has 7 + 12 = 19 characters; the exact length spares other files that
    // merely share the prefix.
    if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) continue;
    // unlink removes a link itself, never what it points to.
    ::unlink(entry.path().c_str());
  }
}

runtime::Result<void, FileWriteError> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                          unsigned mode, FileModeRule rule) {
  auto writer = AtomicFileWriter::create(target, mode, rule);
  if (!writer) return fail(writer.error());
  // An early return here destroys the writer, and a failed append has already removed the
  // temporary.
  if (auto appended = writer->append(bytes); !appended) return appended;
  return std::move(*writer).commit();
}

}  // namespace vesk::platform::files
