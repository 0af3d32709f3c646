#include "Vesk_Desktop_Host/ui/HostDiagnosticExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/session/readiness/VeskSupportDiagnosticReport.h"
#include "vesk/BuildInfo.h"

namespace vesk::host::ui {

HostBundleInfo HostBundleInfo::current() {
  HostBundleInfo info;
  if (*build::kVersion != '\0') info.shortVersion = build::kVersion;
  if (*build::kBuildNumberText != '\0') info.build = build::kBuildNumberText;
  return info;
}

runtime::Result<HostDiagnosticDocument, std::string> HostDiagnosticExport::makeDiagnosticDocument(
    const HostAppModel& model, const HostBundleInfo& bundle, const std::string& operatingSystemVersion,
    std::chrono::system_clock::time_point now) {
  const session::VeskSupportDiagnosticReport report(
      now, bundle.shortVersion.value_or(std::string(kUnknown)), bundle.build.value_or(std::string(kUnknown)),
      operatingSystemVersion, std::string(rawValue(model.phase.get())), model.isPaired.get(),
      model.sessionsEnabled.get(), model.launchAtLoginEnabled.get(), model.findings.get());
  auto encoded = report.jsonData();
  if (!encoded) return runtime::fail(encoded.error().description);
  return HostDiagnosticDocument{std::move(encoded).value()};
}

bool HostDiagnosticExport::begin(const HostAppModel& model) {
  document_.reset();
  error_.reset();
  auto made = makeDiagnosticDocument(model, bundle_, operatingSystemVersion_, now_());
  if (!made) {
    fail("encode", made.error());
    return false;
  }
  document_ = std::move(made).value();
  return true;
}

HostDiagnosticExport::Outcome HostDiagnosticExport::finish(const std::optional<std::filesystem::path>& path) {
  std::optional<HostDiagnosticDocument> document = std::move(document_);
  document_.reset();
  if (!path || !document) return Outcome::cancelled;
  if (auto written = writeFile(*path, document->data); !written) {
    fail("write", written.error());
    return Outcome::failed;
  }
  log_.info("diagnostics_export_written bytes=%ld", static_cast<long>(document->data.size()));
  return Outcome::written;
}

void HostDiagnosticExport::fail(std::string_view stage, const std::string& reason) {
  log_.error("diagnostics_export_failed stage=%{public}s reason=%{public}s", stage, reason);
  error_ = std::string(kFailedMessage);
}

runtime::Result<void, std::string> HostDiagnosticExport::writeFile(const std::filesystem::path& path,
                                                                   std::string_view data) {
  const std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".partial");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return runtime::fail(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(temporary.c_str());
      return runtime::fail(reason);
    }
    done += static_cast<std::size_t>(n);
  }
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    const std::string reason = std::strerror(synced != 0 ? synced : closed);
    ::unlink(temporary.c_str());
    return runtime::fail(reason);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return runtime::fail(reason);
  }
  return {};
}

}  // namespace vesk::host::ui
