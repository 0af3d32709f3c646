#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Vesk_Desktop_Host/model/HostAppModel.h"
#include "core/runtime/Logger.h"
#include "core/runtime/Result.h"

namespace vesk::host::ui {

// The version texts of this build; either may be missing.
struct HostBundleInfo {
  std::optional<std::string> shortVersion;
  std::optional<std::string> build;

  // This program's version and build number, from the build's own version information.
  static HostBundleInfo current();
};

// The complete bytes of one exported diagnostics file.
struct HostDiagnosticDocument {
  std::string data;
};

// The support report of the host's state, as the user exports it from the settings: built from
// the model when the button is pressed (a snapshot, whatever happens while the save panel is
// open), then written where the user chose. A report that cannot be encoded or a file that cannot
// be written is logged and reported as an error for the user to see; nothing is written then.
// Main thread.
class HostDiagnosticExport {
 public:
  static constexpr std::string_view kProposedName = "Vesk-Diagnostics";
  static constexpr std::string_view kFailedMessage =
      "診断情報を書き出せませんでした。保存先を確認して、もう一度お試しください。";
  static constexpr std::string_view kUnknown = "unknown";

  enum class Outcome { written, cancelled, failed };

  // `operatingSystemVersion`: the system's human-readable version; `now` the wall clock.
  HostDiagnosticExport(HostBundleInfo bundle, std::string operatingSystemVersion,
                       std::function<std::chrono::system_clock::time_point()> now)
      : bundle_(std::move(bundle)), operatingSystemVersion_(std::move(operatingSystemVersion)), now_(std::move(now)) {}

  // The report's bytes for the model as it is now; the description of the encoding failure.
  static runtime::Result<HostDiagnosticDocument, std::string> makeDiagnosticDocument(
      const HostAppModel& model, const HostBundleInfo& bundle, const std::string& operatingSystemVersion,
      std::chrono::system_clock::time_point now);

  // The export button: a new snapshot replaces any earlier one and the error is cleared. False
  // when the report cannot be made (the error is set; no save panel should open).
  bool begin(const HostAppModel& model);
  const std::optional<HostDiagnosticDocument>& document() const { return document_; }

  // The save panel closed: `path` chosen, or none when cancelled. The document is dropped in
  // every case.
  Outcome finish(const std::optional<std::filesystem::path>& path);
  // The message for the user after a failure; none otherwise.
  const std::optional<std::string>& error() const { return error_; }

  // Replaces `path` with `data` atomically (`platform::files::writeFileAtomically`): a failed
  // write leaves no partial file, and the user's folder may be shared, so nothing planted in it
  // can redirect the write. The reason on failure.
  static runtime::Result<void, std::string> writeFile(const std::filesystem::path& path, std::string_view data);

 private:
  void fail(std::string_view stage, const std::string& reason);

  HostBundleInfo bundle_;
  std::string operatingSystemVersion_;
  std::function<std::chrono::system_clock::time_point()> now_;
  std::optional<HostDiagnosticDocument> document_;
  std::optional<std::string> error_;
  runtime::Logger log_{"Diagnostics"};
};

}  // namespace vesk::host::ui
