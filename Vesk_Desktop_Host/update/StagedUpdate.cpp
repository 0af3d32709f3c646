#include "Vesk_Desktop_Host/update/StagedUpdate.h"

#include <sys/stat.h>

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
  size_ += bytes.size();
  return {};
}

runtime::Result<void, StagingError> StagedUpdate::install() && {
  const std::filesystem::path target = writer_.target();
  if (auto committed = std::move(writer_).commit(); !committed.ok()) {
    return fail(stagingError("cannot replace " + target.string(), committed.error()));
  }
  return {};
}

}  // namespace vesk::host::update
