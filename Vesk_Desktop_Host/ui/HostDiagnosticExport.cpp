/*
 * Turns the host model into a support report and writes it to a chosen path, in two steps that run
 * in order. begin() encodes the report and holds the bytes, so later changes of the model do not
 * reach the file; finish() takes them and writes or drops them. A failure in either goes through
 * fail(), which logs the reason and leaves one fixed message for the user.
 */
#include "Vesk_Desktop_Host/ui/HostDiagnosticExport.h"

#include "core/session/readiness/VeskSupportDiagnosticReport.h"
#include "platform/files/AtomicFileWriter.h"
#include "vesk/BuildInfo.h"

namespace vesk::host::ui {

HostBundleInfo HostBundleInfo::current() {
  HostBundleInfo info;
  // An empty text leaves the field unset, so the report says "unknown" instead of showing a blank.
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
  // Cleared first, so a failed encoding leaves no earlier document for finish() to write.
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
  // Moving from an optional leaves it engaged, so this reset is what makes document() report none.
  document_.reset();
  // Without a document, as after a failed begin() or on a second finish(), even a chosen path
  // counts as cancelled.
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
  if (auto written = platform::files::writeFileAtomically(path, data, 0644); !written) {
    return runtime::fail(written.error().description());
  }
  return {};
}

}  // namespace vesk::host::ui
