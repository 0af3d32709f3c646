#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "core/runtime/Result.h"
#include "platform/files/FilePreferencesStore.h"

namespace vesk::host {

// The settings file a host program starts from, opened, and what the host reads of it.
struct OpenedHostSettings {
  std::unique_ptr<platform::files::FilePreferencesStore> store;
  HeadlessSettings settings;
};

// Opens the settings of `folder` (none: the user's configuration folder) and reads them. The
// error says, for standard error, which file could not be opened and why, or what in it could not
// be read.
runtime::Result<OpenedHostSettings, std::string> openHostSettings(const std::optional<std::filesystem::path>& folder);

}  // namespace vesk::host
