#include "Vesk_Desktop_Host/update/StagedUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vesk::host::update {
namespace {

using runtime::fail;

StagingError systemError(const std::string& step, int error) {
  return StagingError{step + ": " + std::strerror(error)};
}

std::filesystem::path folderOf(const std::filesystem::path& target) {
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

}  // namespace

runtime::Result<StagedUpdate, StagingError> StagedUpdate::begin(const std::filesystem::path& target) {
  const std::filesystem::path folder = folderOf(target);
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(systemError("cannot create the staged file in " + folder.string(), errno));
  StagedUpdate staged(std::filesystem::path(name.data()), target, fd);
  mode_t mode = S_IRWXU;
  struct stat current {};
  if (::stat(target.c_str(), &current) == 0) mode = current.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::fchmod(fd, mode) != 0) return fail(systemError("cannot set the staged file's permissions", errno));
  return staged;
}

StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)) {}

StagedUpdate& StagedUpdate::operator=(StagedUpdate&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    target_ = std::move(other.target_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

StagedUpdate::~StagedUpdate() { discard(); }

void StagedUpdate::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

runtime::Result<void, StagingError> StagedUpdate::append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return fail(StagingError{"nothing is being staged"});
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      discard();
      return fail(systemError("cannot write the staged file", error));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

runtime::Result<void, StagingError> StagedUpdate::install() && {
  if (path_.empty() || fd_ < 0) return fail(StagingError{"nothing is staged"});
  if (::fsync(fd_) != 0) {
    const int error = errno;
    discard();
    return fail(systemError("cannot flush the staged file", error));
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int error = errno;
    discard();
    return fail(systemError("cannot close the staged file", error));
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    return fail(systemError("cannot replace " + target_.string(), error));
  }
  path_.clear();
  // The rename is durable only once the folder itself is on disk.
  const int dir = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vesk::host::update
