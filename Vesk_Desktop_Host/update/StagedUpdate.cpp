#include "Vesk_Desktop_Host/update/StagedUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::host::update {
namespace {

using runtime::fail;

StagingError systemError(const std::string& step, int error) {
  return StagingError{step + ": " + std::strerror(error)};
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

runtime::Result<StagedUpdate, StagingError> StagedUpdate::stage(const std::filesystem::path& target,
                                                                std::span<const std::uint8_t> bytes) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(systemError("cannot create the staged file in " + folder.string(), errno));
  StagedUpdate staged(std::filesystem::path(name.data()), target);

  mode_t mode = S_IRWXU;
  struct stat current {};
  if (::stat(target.c_str(), &current) == 0) mode = current.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  int error = 0;
  std::string step;
  if (!writeAll(fd, bytes)) {
    error = errno;
    step = "cannot write the staged file";
  } else if (::fchmod(fd, mode) != 0) {
    error = errno;
    step = "cannot set the staged file's permissions";
  } else if (::fsync(fd) != 0) {
    error = errno;
    step = "cannot flush the staged file";
  }
  ::close(fd);
  if (!step.empty()) return fail(systemError(step, error));
  return staged;
}

StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : path_(std::exchange(other.path_, {})), target_(std::move(other.target_)) {}

StagedUpdate& StagedUpdate::operator=(StagedUpdate&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    target_ = std::move(other.target_);
  }
  return *this;
}

StagedUpdate::~StagedUpdate() { discard(); }

void StagedUpdate::discard() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

runtime::Result<void, StagingError> StagedUpdate::install() && {
  if (path_.empty()) return fail(StagingError{"nothing is staged"});
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    return fail(systemError("cannot replace " + target_.string(), error));
  }
  path_.clear();
  // The rename is durable only once the folder itself is on disk.
  const std::filesystem::path folder = target_.parent_path().empty() ? "." : target_.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vesk::host::update
