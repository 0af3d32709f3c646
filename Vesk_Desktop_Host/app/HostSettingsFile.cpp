/*
 * Opens the preferences store and reads the host's settings from it, handing both back together or
 * a message saying which step failed.
 */
#include "Vesk_Desktop_Host/app/HostSettingsFile.h"

#include <utility>

namespace vesk::host {

runtime::Result<OpenedHostSettings, std::string> openHostSettings(const std::optional<std::filesystem::path>& folder) {
  using platform::files::FilePreferencesStore;
  auto opened = folder ? FilePreferencesStore::open(*folder) : FilePreferencesStore::openDefault();
  if (!opened) {
    // Only the error text needs this path; without a given folder the default one may be missing
    // too, and the message then says so.
    const std::optional<std::filesystem::path> shown = folder ? folder : FilePreferencesStore::defaultDirectory();
    const std::string file = shown ? (*shown / FilePreferencesStore::kFileName).string()
                                   : std::string("(no configuration folder: HOME is not set)");
    return runtime::fail("cannot open the settings " + file + ": " +
                         runtime::preferencesErrorDescription(opened.error()));
  }
  OpenedHostSettings result;
  result.store = std::move(opened).value();
  std::string error;
  // Reads through the store already held by the result, which a failed read destroys on return.
  std::optional<HeadlessSettings> settings = HeadlessSettings::read(*result.store, error);
  if (!settings) return runtime::fail(std::move(error));
  result.settings = std::move(*settings);
  return result;
}

}  // namespace vesk::host
