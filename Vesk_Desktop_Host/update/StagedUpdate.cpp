#include "Vesk_Desktop_Host/update/StagedUpdate.h"

#include <sys/stat.h>

namespace vesk::host::update {
namespace {

using platform::files::AtomicFileWriter;
using platform::files::FileModeRule;
using platform::files::FileWriteError;
using runtime::fail;

StagingError stagingError(const std::string& what, const FileWriteError& error) {
  return StagingError{what + ": " + error.description()};
}

}  // namespace

runtime::Result<StagedUpdate, StagingError> StagedUpdate::stage(const std::filesystem::path& target,
                                                                std::span<const std::uint8_t> bytes) {
  // The new program keeps the old one's bits, but never a set-user or set-group ID.
  unsigned mode = S_IRWXU;
  struct stat current {};
  if (::stat(target.c_str(), &current) == 0) mode = current.st_mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
  auto writer = AtomicFileWriter::create(target, mode, FileModeRule::exact);
  if (!writer) return fail(stagingError("cannot stage the update beside " + target.string(), writer.error()));
  if (auto appended = writer->append(bytes); !appended) {
    return fail(stagingError("cannot write the staged file", appended.error()));
  }
  return StagedUpdate(target, std::move(writer).value());
}

const std::filesystem::path& StagedUpdate::path() const {
  static const std::filesystem::path kNone;
  return writer_ ? writer_->temporaryPath() : kNone;
}

runtime::Result<void, StagingError> StagedUpdate::install() && {
  if (!writer_) return fail(StagingError{"nothing is staged"});
  AtomicFileWriter writer = std::move(*writer_);
  writer_.reset();
  if (auto committed = std::move(writer).commit(); !committed) {
    return fail(stagingError("cannot replace " + target_.string(), committed.error()));
  }
  return {};
}

}  // namespace vesk::host::update
