#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Vesk_Desktop_Host/cloud/APIBaseURL.h"
#include "core/runtime/PreferencesStore.h"

namespace vesk::host {

// What the headless host reads from its settings (the user defaults file):
//   "VeskAPIBaseURL"   the service base URL (https, or http for the host "localhost" only);
//                      the production service when absent or not acceptable
//   "vesk.secretStore" "secret-service" (default) or "memory": a store that forgets everything
//                      when the process ends, for throwaway hosts such as end-to-end runs
//   "vesk.allowLoopbackCandidates"
//                      true lets sessions use loopback ICE candidates, for a host and tablet that
//                      share only loopback (a private network namespace); false when absent
struct HeadlessSettings {
  enum class SecretStoreKind { secretService, memory };

  APIBaseURL serviceURL = APIBaseURL::production();
  SecretStoreKind secretStore = SecretStoreKind::secretService;
  // True when the service is reached over loopback, whose path is the loopback interface.
  bool serviceOnLoopback = false;
  bool allowLoopbackCandidates = false;
  // Set when "VeskAPIBaseURL" holds a value the host does not accept: which value and why. The
  // production service is used then, and the host says so at start.
  std::optional<std::string> serviceURLNotice;
  // Not stored: the settings folder named on the command line (--config-dir), none for the
  // default one. A launch at login starts the host with the same folder.
  std::optional<std::filesystem::path> settingsFolder;

  static constexpr const char* kServiceURLKey = "VeskAPIBaseURL";
  static constexpr const char* kSecretStoreKey = "vesk.secretStore";
  static constexpr const char* kAllowLoopbackCandidatesKey = "vesk.allowLoopbackCandidates";

  // An unknown text in "vesk.secretStore" is an error (described in `error`), never a silent
  // choice of another store. A value of the wrong type (a number for the store, "yes" for a
  // switch) counts as absent, with one preferences_value_ignored line in the log.
  static std::optional<HeadlessSettings> read(const runtime::PreferencesStore& store, std::string& error);

  // Why the "VeskAPIBaseURL" value `value` is not accepted; none when it is (or is absent).
  static std::optional<std::string> serviceURLRefusal(const runtime::PropertyValue& value);
};

}  // namespace vesk::host
